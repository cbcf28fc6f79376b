// Local time to seconds since the epoch (local_time.h). The zone is read
// once into g_zone; every question after that is a binary search over the
// transitions of the zone file, or the two rule dates of a TZ string.
#include "platform/posix/local_time.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace {

enum : int32_t { SecondsPerDay = 86400 };
enum : uint32_t {
  ZoneFileCapacity = 16384,
  TzKeyCapacity = 256,  // a longer TZ is read again at every call
  TzLengthLimit = 4097,  // past it, UTC (as musl has it)
  HeaderSize = 44,
};

// When summer time starts or ends, on the clock that runs before the change.
struct Rule {
  uint8_t Kind;     // 'M' month.week.weekday, 'J' day 1-365 never counting Feb 29, 0 day 0-365
  int32_t Day;      // 'J' and 0: the day; 'M': the month
  int32_t Week;     // 'M': 1-4, or 5 for the last
  int32_t Weekday;  // 'M': 0 Sunday - 6 Saturday
  int32_t Time;     // seconds after that day's midnight, any sign or size
};

struct Zone {
  // The TZif file's transitions, from the buffer: Count times of TimeBytes
  // bytes each (big-endian), as many type numbers, TypeCount types of six
  // bytes (offset east of UTC, summer-time flag, name index).
  const uint8_t* Times;
  const uint8_t* Index;
  const uint8_t* Types;
  uint32_t Count;
  uint32_t TypeCount;
  uint8_t TimeBytes;
  bool FromFile;  // else the rules alone
  bool HasRules;  // FromFile: the file's TZ string holds after its last transition
  bool HasSummer;
  int32_t Standard, Summer;  // seconds east of UTC
  Rule Start, End;
};

Zone g_zone;
bool g_cached;  // g_zone is the zone of the TZ in g_key
char g_key[TzKeyCapacity];
uint8_t g_file[ZoneFileCapacity + 1];

const char LocalTimeFile[] = "/etc/localtime";

// Days before each month of a common year; [12] is the year's length.
const uint16_t MonthStart[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool IsLeap(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t LeapsThrough(int32_t year) { return year / 4 - year / 100 + year / 400; }

// Days from 1970-01-01 to January 1 of `year`.
int32_t DaysBeforeYear(int32_t year) { return 365 * (year - 1970) + LeapsThrough(year - 1) - LeapsThrough(1969); }

int64_t YearStart(int32_t year) { return int64_t(DaysBeforeYear(year)) * SecondsPerDay; }

int32_t DaysBeforeMonth(int32_t month0, bool leap) { return MonthStart[month0] + (leap && month0 >= 2); }

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool IsDigit(char c) { return uint8_t(c - '0') < 10; }

// ---- TZ strings ---------------------------------------------------------------

// A zone name: letters, or anything between '<' and '>'. Returns where it
// ends; *length is the name's own length.
const char* SkipName(const char* s, uint32_t* length) {
  uint32_t n = 0;
  if (*s == '<') {
    ++s;
    while (s[n] != 0 && s[n] != '>') ++n;
    *length = n;
    return s + n + (s[n] == '>');
  }
  while (uint8_t((s[n] | 32) - 'a') < 26) ++n;
  *length = n;
  return s + n;
}

// Digits, as a number (no digits: 0); held at 65535 so that what is built
// of numbers stays within 32 bits.
int32_t ReadNumber(const char** s) {
  int32_t x = 0;
  for (; IsDigit(**s); ++*s) {
    x = x * 10 + (**s - '0');
    if (x > 65535) x = 65535;
  }
  return x;
}

// [+|-]hh[:mm[:ss]] in seconds.
int32_t ReadClock(const char** s) {
  const bool negative = **s == '-';
  if (negative || **s == '+') ++*s;
  int32_t seconds = ReadNumber(s) * 3600;
  if (**s == ':') {
    ++*s;
    seconds += ReadNumber(s) * 60;
    if (**s == ':') {
      ++*s;
      seconds += ReadNumber(s);
    }
  }
  return negative ? -seconds : seconds;
}

// Mm.w.d, Jn or n, then /time (02:00 when left out).
void ReadRule(const char** s, Rule* rule) {
  rule->Kind = 0;
  if (**s == 'M') {
    rule->Kind = 'M';
    int32_t* fields[3] = {&rule->Day, &rule->Week, &rule->Weekday};
    for (int32_t* field : fields) {
      if (**s != 0) ++*s;  // the 'M', then each '.'
      *field = ReadNumber(s);
    }
  } else {
    if (**s == 'J') {
      rule->Kind = 'J';
      ++*s;
    }
    rule->Day = ReadNumber(s);
  }
  rule->Time = 7200;
  if (**s == '/') {
    ++*s;
    rule->Time = ReadClock(s);
  }
}

bool IsKnownMonth(const Rule& rule) { return rule.Kind != 'M' || uint32_t(rule.Day - 1) < 12; }

// std offset [dst [offset] [,start[,end]]]: POSIX offsets count west of
// UTC. Summer time without an offset is an hour ahead; without rules it
// starts and ends at the same moment, and so never ends (as the C library
// has it). A rule of a month outside 1-12 leaves standard time all year.
void ReadTzString(const char* s) {
  uint32_t length;
  s = SkipName(s, &length);
  g_zone.Standard = -ReadClock(&s);
  s = SkipName(s, &length);
  if (length == 0) return;
  g_zone.Summer = *s == '+' || *s == '-' || IsDigit(*s) ? -ReadClock(&s) : g_zone.Standard + 3600;
  if (*s == ',') {
    ++s;
    ReadRule(&s, &g_zone.Start);
    if (*s == ',') {
      ++s;
      ReadRule(&s, &g_zone.End);
    }
  }
  g_zone.HasSummer = IsKnownMonth(g_zone.Start) && IsKnownMonth(g_zone.End);
}

// A TZ string rather than a zone file: a name followed by an offset, or the
// names UTC and GMT alone.
bool IsTzString(const char* tz) {
  if (*tz == ':') return false;
  uint32_t length;
  const char* end = SkipName(tz, &length);
  if (end == tz) return false;
  if (*end == '+' || *end == '-' || IsDigit(*end)) return true;
  const char* name = tz + (*tz == '<');
  return length == 3 && ((name[0] == 'U' && name[1] == 'T' && name[2] == 'C') ||
                         (name[0] == 'G' && name[1] == 'M' && name[2] == 'T'));
}

// The start of the rule's day in `year`, plus its time: local seconds.
int64_t RuleMoment(const Rule& rule, int32_t year) {
  const bool leap = IsLeap(year);
  int32_t day = DaysBeforeYear(year);
  if (rule.Kind == 'M') {
    const int32_t month0 = rule.Day - 1;
    day += DaysBeforeMonth(month0, leap);
    int32_t ahead = rule.Weekday - (day + 4) % 7;  // 1970-01-01 was a Thursday
    if (ahead < 0) ahead += 7;
    int32_t week = rule.Week;
    const int32_t monthDays = MonthStart[month0 + 1] - MonthStart[month0] + (leap && month0 == 1);
    if (week == 5 && ahead + 28 >= monthDays) week = 4;
    day += ahead + 7 * (week - 1);
  } else {
    day += rule.Day - (rule.Kind == 'J' && (rule.Day < 60 || !leap));
  }
  return int64_t(day) * SecondsPerDay + rule.Time;
}

// The offset the rules give the local time `local`, of a day in `year` or
// next to it.
int32_t RulesOffset(int64_t local, int32_t year) {
  if (!g_zone.HasSummer) return g_zone.Standard;
  // The rules of the year the local time falls in. At the very first second
  // of a year it is the year before whenever that year's start comes before
  // as many average years (365.2425 days) from 1970 as it is past 1970: the
  // C library finds the year from that estimate, and keeps the year before
  // on a tie; it matters only to a rule that falls on that second.
  while (YearStart(year) > local) --year;
  while (YearStart(year + 1) <= local) ++year;
  if (local == YearStart(year) && local < int64_t(year - 1970) * 31556952) --year;
  const int64_t start = RuleMoment(g_zone.Start, year), end = RuleMoment(g_zone.End, year);
  const bool summer = start < end ? local >= start && local < end : !(local >= end && local < start);
  return summer ? g_zone.Summer : g_zone.Standard;
}

// ---- TZif files ---------------------------------------------------------------

int64_t TransitionTime(uint32_t i) {
  const uint8_t* p = g_zone.Times + i * g_zone.TimeBytes;
  if (g_zone.TimeBytes == 4) return int32_t(Be32(p));
  return int64_t(uint64_t(Be32(p)) << 32 | Be32(p + 4));
}

int32_t TypeOffset(uint32_t type) { return int32_t(Be32(g_zone.Types + 6 * type)); }

// The offset of the local time `local` by the transitions. Each is taken
// where the clock before it shows it, so a skipped time falls after the
// change and a repeated one before.
int32_t FileOffset(int64_t local, int32_t year) {
  const uint32_t count = g_zone.Count;
  if (count == 0) return TypeOffset(0);
  uint32_t found = 0;  // the last transition at or before `local`, or 0
  for (uint32_t left = count; left > 1;) {
    const uint32_t half = left / 2, middle = found + half;
    if (local - TypeOffset(g_zone.Index[middle - 1]) < TransitionTime(middle)) {
      left = half;
    } else {
      found = middle;
      left -= half;
    }
  }
  if (found == count - 1 && g_zone.HasRules) return RulesOffset(local, year);
  if (found == 0) {
    // Before the first transition: the first type without summer time.
    uint32_t first = 0;
    while (first < g_zone.TypeCount && g_zone.Types[6 * first + 4] != 0) ++first;
    if (first == g_zone.TypeCount) first = 0;
    if (local - TypeOffset(first) < TransitionTime(0)) return TypeOffset(first);
  }
  return TypeOffset(g_zone.Index[found]);
}

// The whole file, or -1 when it cannot be read (or is empty, or larger than
// the buffer). Opened without waiting, so that a FIFO cannot hold the run.
int32_t ReadZoneFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  // Up to one byte past the capacity, which tells a file too large.
  uint32_t size = 0;
  ssize_t n = 1;
  while (n != 0 && size < sizeof g_file) {
    n = read(fd, g_file + size, sizeof g_file - size);
    if (n > 0)
      size += uint32_t(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  close(fd);
  return n == 0 && size != 0 ? int32_t(size) : -1;
}

// A zone name, as a path or under the zone folders.
int32_t ReadNamedZone(const char* name) {
  if (*name == '/' || *name == '.') return ReadZoneFile(name);
  size_t length = 0;  // (a loop of its own: strchr brings strchrnul)
  for (; name[length] != 0; ++length)
    if (name[length] == '.') return -1;
  if (length > 255) return -1;
  static const char Folders[] = "/usr/share/zoneinfo/\0/share/zoneinfo/\0/etc/zoneinfo/\0";
  char path[20 + 256];
  for (const char* folder = Folders; *folder != 0;) {
    const size_t folderLength = __builtin_strlen(folder);
    __builtin_memcpy(path, folder, folderLength);
    __builtin_memcpy(path + folderLength, name, length + 1);
    const int32_t size = ReadZoneFile(path);
    if (size >= 0) return size;
    folder += folderLength + 1;
  }
  return -1;
}

// Takes the TZif file in the buffer as the zone; false when it does not
// hold together.
bool TakeZoneFile(uint32_t size) {
  const uint8_t* header = g_file;
  const uint8_t* const end = g_file + size;
  if (size < HeaderSize || Be32(header) != 0x545A6966) return false;  // "TZif"
  uint32_t timeBytes = 4;
  for (;;) {
    // Counts of UT/local flags, standard/wall flags, leap seconds,
    // transitions, types and name bytes.
    uint64_t counts[6];
    for (int i = 0; i < 6; ++i) counts[i] = Be32(header + 20 + 4 * i);
    const uint64_t length = counts[0] + counts[1] + counts[2] * (timeBytes + 4) + counts[3] * (timeBytes + 1) +
                            counts[4] * 6 + counts[5];
    const uint8_t* data = header + HeaderSize;
    if (length > uint64_t(end - data)) return false;
    if (timeBytes == 4 && g_file[4] >= '2') {
      // Version 2 and later: a second header and the 64-bit data follow.
      header = data + length;
      if (end - header < HeaderSize) return false;
      timeBytes = 8;
      continue;
    }
    const uint32_t count = uint32_t(counts[3]), types = uint32_t(counts[4]);
    if (types == 0) return false;
    g_zone.Times = data;
    g_zone.Index = data + count * timeBytes;
    g_zone.Types = g_zone.Index + count;
    g_zone.Count = count;
    g_zone.TypeCount = types;
    g_zone.TimeBytes = uint8_t(timeBytes);
    for (uint32_t i = 0; i < count; ++i)
      if (g_zone.Index[i] >= types) return false;
    // The TZ string of a v2+ file: its last line, after a newline of its own.
    if (timeBytes == 8 && end[-1] == '\n') {
      const uint8_t* after = data + length;
      for (const uint8_t* p = end - 1; p > after;)
        if (*--p == '\n') {
          g_file[size - 1] = 0;
          ReadTzString(reinterpret_cast<const char*>(p + 1));
          g_zone.HasRules = true;
          break;
        }
    }
    g_zone.FromFile = true;
    return true;
  }
}

// TZ's value, or nullptr. (A loop of its own: getenv brings strchrnul.)
const char* TzVariable() {
  for (char* const* entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if ((*entry)[0] == 'T' && (*entry)[1] == 'Z' && (*entry)[2] == '=') return *entry + 3;
  return nullptr;
}

void LoadZone(const char* tz) {
  g_zone = Zone{};  // UTC
  if (__builtin_strlen(tz) > TzLengthLimit) return;
  if (IsTzString(tz)) {
    ReadTzString(tz);
    return;
  }
  const int32_t size = ReadNamedZone(tz + (*tz == ':'));
  if (size >= 0 && !TakeZoneFile(uint32_t(size))) g_zone = Zone{};
}

}  // namespace

int64_t LocalTimeToEpoch(int year, int month, int day, int hour, int minute, int second) {
  const char* tz = TzVariable();
  if (tz == nullptr || *tz == 0) tz = LocalTimeFile;
  if (!g_cached || __builtin_strcmp(tz, g_key) != 0) {
    LoadZone(tz);
    const size_t length = __builtin_strlen(tz);
    g_cached = length < sizeof g_key;
    if (g_cached) __builtin_memcpy(g_key, tz, length + 1);
  }

  int32_t month0 = month - 1;
  for (; month0 < 0; month0 += 12) --year;
  for (; month0 >= 12; month0 -= 12) ++year;
  const int32_t days = DaysBeforeYear(year) + DaysBeforeMonth(month0, IsLeap(year)) + day - 1;
  const int64_t local = int64_t(days) * SecondsPerDay + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  return local - (g_zone.FromFile ? FileOffset(local, year) : RulesOffset(local, year));
}
