// The local times LocalTimeToEpoch is checked at, in the zone TZ names:
// found with the C library's own localtime_r, so that the cases come from
// the library the results are compared with. Plain C library calls only:
// the same header serves the check built against musl.
#ifndef QRX_TESTS_PLATFORM_LOCAL_TIME_CASES_H
#define QRX_TESTS_PLATFORM_LOCAL_TIME_CASES_H

#include <stdint.h>
#include <time.h>

struct LocalTimeCase {
  int Year, Month, Day, Hour, Minute, Second;  // month 1-12; may run past, as a DOS stamp can
};

namespace local_time_cases {

// 1979-12-30 and 2108-01-02 UTC: every local time of the DOS years lies between.
constexpr int64_t FirstInstant = 315360000, LastInstant = 4354905600;
// 1980-01-01 00:00:00 and 2107-12-31 23:59:58 on the clock, as seconds.
constexpr int64_t FirstLocal = 315532800, LastLocal = 4354732798;

inline long OffsetAt(int64_t instant) {
  const time_t t = time_t(instant);
  struct tm tm;
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// The clock reading of `local` (seconds as if the clock were UTC).
inline LocalTimeCase ClockOf(int64_t local) {
  const time_t t = time_t(local);
  struct tm tm;
  gmtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Calls visit(instant, offsetBefore, offsetAfter) for each change of the
// UTC offset between FirstInstant and LastInstant, looked for every `step`
// seconds (a change undone within one step goes unseen).
template <typename Visit>
void ForEachTransition(int64_t step, Visit visit) {
  int64_t at = FirstInstant;
  long offset = OffsetAt(at);
  while (at < LastInstant) {
    const int64_t next = at + step < LastInstant ? at + step : LastInstant;
    if (OffsetAt(next) == offset) {
      at = next;
      continue;
    }
    int64_t low = at, high = next;  // offset at low, another one at high
    while (high - low > 1) {
      const int64_t middle = low + (high - low) / 2;
      (OffsetAt(middle) == offset ? low : high) = middle;
    }
    const long after = OffsetAt(high);
    visit(high, offset, after);
    at = high;
    offset = after;
  }
}

// Calls visit(const LocalTimeCase&) for the clock readings around each
// transition, on both sides: from two hours before to two after, each
// quarter hour and the seconds next to the change.
template <typename Visit>
void ForEachTransitionCase(int64_t transitionStep, Visit visit) {
  ForEachTransition(transitionStep, [&](int64_t instant, long before, long after) {
    const long offsets[2] = {before, after};
    for (const long offset : offsets) {
      const int64_t change = instant + offset;
      auto visitLocal = [&](int64_t local) {
        if (local >= FirstLocal && local <= LastLocal) visit(ClockOf(local));
      };
      for (int quarter = -8; quarter <= 8; ++quarter) visitLocal(change + quarter * 900);
      visitLocal(change - 1);
      visitLocal(change + 1);
    }
  });
}

// Calls visit(const LocalTimeCase&) for:
// - the cases of ForEachTransitionCase;
// - a sweep over the DOS years, a little over a week apart, at every hour
//   of the day in turn;
// - packed DOS stamps of a fixed pseudo-random sequence, fields past their
//   ranges included (month 0 and 13-15, day 0, hour 24-31, minute 60-63,
//   second 60-62);
// - the first and last moments a DOS stamp holds.
template <typename Visit>
void ForEachCase(int64_t transitionStep, Visit visit) {
  ForEachTransitionCase(transitionStep, visit);
  for (int64_t local = FirstLocal; local <= LastLocal; local += 7 * 86400 + 3 * 3600 + 17 * 60 + 2)
    visit(ClockOf(local));
  uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    const uint32_t packed = state ^ state >> 15;
    const unsigned time = packed & 0xFFFFu, date = packed >> 16;
    visit(LocalTimeCase{int(date >> 9) + 1980, int(date >> 5 & 15), int(date & 31), int(time >> 11),
                        int(time >> 5 & 63), int(time & 31) * 2});
  }
  visit(LocalTimeCase{1980, 1, 1, 0, 0, 0});
  visit(LocalTimeCase{2107, 12, 31, 23, 59, 58});
}

// mktime's answer, tm_isdst = -1.
inline int64_t LibraryMktime(const LocalTimeCase& c) {
  struct tm tm = {};
  tm.tm_year = c.Year - 1900;
  tm.tm_mon = c.Month - 1;
  tm.tm_mday = c.Day;
  tm.tm_hour = c.Hour;
  tm.tm_min = c.Minute;
  tm.tm_sec = c.Second;
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

}  // namespace local_time_cases

#endif
