// TZ set (or unset) for one scope, and given back afterwards; tzset() both ways.
#ifndef QRX_TESTS_PLATFORM_SCOPED_TZ_H
#define QRX_TESTS_PLATFORM_SCOPED_TZ_H

#include <stdlib.h>
#include <time.h>

#include <string>

class ScopedTz {
 public:
  explicit ScopedTz(const std::string& tz) : ScopedTz(tz.c_str(), true) {}
  static ScopedTz Unset() { return ScopedTz(nullptr, false); }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  ScopedTz(const char* tz, bool set) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    if (set)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string old_;
  bool had_ = false;
};

#endif
