// LocalTimeToEpoch against this C library's clock: wherever a local time is
// shown by exactly one instant, the instant mktime gives; where it is shown
// twice, the first; where the clock skips it, the reading with the offset
// that follows. (local_time_musl_check.cpp holds it to musl's mktime
// itself, case for case.)
#include "platform/posix/local_time.h"
#include "scoped_tz.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "local_time_cases.h"
#include "temp_dir.h"

namespace {

using local_time_cases::OffsetAt;

constexpr char ZoneFolder[] = "/usr/share/zoneinfo/";

int64_t Convert(const LocalTimeCase& c) {
  return LocalTimeToEpoch(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
}

std::string Describe(const LocalTimeCase& c) {
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
  return text;
}

// What LocalTimeToEpoch must answer, from the library's localtime_r alone:
// the earliest instant whose clock reading is the case's, or, for a reading
// the clock skips, the reading with the offset after the skip.
int64_t ExpectedInstant(const LocalTimeCase& c, bool* unique) {
  struct tm fields = {};
  fields.tm_year = c.Year - 1900;
  fields.tm_mon = c.Month - 1;
  fields.tm_mday = c.Day;
  fields.tm_hour = c.Hour;
  fields.tm_min = c.Minute;
  fields.tm_sec = c.Second;
  const int64_t local = timegm(&fields);  // the reading in seconds, fields past their ranges carried
  const long before = OffsetAt(local - 30 * 3600), after = OffsetAt(local + 30 * 3600);
  const long offsets[] = {before, after, OffsetAt(local - before), OffsetAt(local - after)};
  int64_t earliest = INT64_MAX, latest = INT64_MIN;
  for (const long offset : offsets)
    if (OffsetAt(local - offset) == offset) {
      earliest = std::min(earliest, local - offset);
      latest = std::max(latest, local - offset);
    }
  *unique = earliest == latest;
  return earliest <= latest ? earliest : local - OffsetAt(local - before);
}

// Every case of the zone TZ names; at most a few failures reported.
void CheckZone(const std::string& tz) {
  ScopedTz scoped(tz);
  int failures = 0, cases = 0;
  local_time_cases::ForEachCase(86400, [&](const LocalTimeCase& c) {
    ++cases;
    bool unique;
    const int64_t expected = ExpectedInstant(c, &unique), got = Convert(c);
    const int64_t library = unique ? local_time_cases::LibraryMktime(c) : expected;
    if (got == expected && got == library) return;
    if (++failures <= 5)
      ADD_FAILURE() << "TZ=" << tz << " " << Describe(c) << ": LocalTimeToEpoch " << got << ", expected " << expected
                    << (unique ? ", mktime " + std::to_string(library) : std::string(" (shown twice or skipped)"));
  });
  EXPECT_EQ(failures, 0) << "TZ=" << tz << ": " << failures << " of " << cases << " cases";
}

TEST(LocalTime, ZoneFilesMatchTheLibraryClock) {
  for (const char* zone :
       {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "America/Sao_Paulo",
        "Pacific/Apia", "Africa/Casablanca", "Europe/Dublin", "Asia/Gaza", "America/Nuuk", "Asia/Jerusalem"})
    CheckZone(zone);
}

TEST(LocalTime, ZonesByPathAndByColonMatchTheLibraryClock) {
  const std::string folder = ZoneFolder;
  for (const std::string& tz :
       {std::string(":Europe/Berlin"), ":" + folder + "Asia/Kolkata", folder + "America/Sao_Paulo",
        std::string(":/etc/localtime")})
    CheckZone(tz);
}

TEST(LocalTime, TzStringsMatchTheLibraryClock) {
  for (const char* tz : {
           "UTC0", "<+03>-3", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
           "AEST-10AEDT,M10.1.0,M4.1.0/3",                       // summer across the new year
           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",               // half an hour
           "IST-2IDT,M3.4.4/26,M10.5.0",                         // past 24 hours
           "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",                   // negative times
           "NPT-5:45NST-6:15:30,M4.5.6/1:30:15,M9.1.1/23:59:59", // seconds
           "AAA4BBB3,J60/2:30,J305/1:15:30", "SSS-10SDT,J280,J90/3",
           "NNN3NDT,59/2,304/2",  // days counted from 0, February 29 included
           "HHH5HDT,M3.2.0/167,M11.1.0/-167",
       })
    CheckZone(tz);
}

// A TZ too long to be kept for telling a change is read at every call; one
// longer than 4097 bytes is UTC.
TEST(LocalTime, LongTzValues) {
  const std::string padding(300, ' ');
  const struct {
    std::string Tz;
    int64_t Expected;  // of 2024-07-01 12:00
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3" + padding, 1719835200 - 2 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0" + padding, 1719835200 + 4 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0" + std::string(4097 - 22, ' '), 1719835200 + 4 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0" + std::string(4098 - 22, ' '), 1719835200},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      ScopedTz scoped(c.Tz);
      EXPECT_EQ(LocalTimeToEpoch(2024, 7, 1, 12, 0, 0), c.Expected) << c.Tz.size() << " bytes";
    }
}

// No zone, no readable zone: UTC.
TEST(LocalTime, MissingZonesAreUtc) {
  for (const char* tz : {"Nowhere/Missing", ":Missing", ":/nonexistent/zone", "Europe/../Berlin", ":"}) {
    ScopedTz scoped(tz);
    EXPECT_EQ(LocalTimeToEpoch(2024, 7, 1, 12, 0, 0), 1719835200) << tz;
    EXPECT_EQ(local_time_cases::LibraryMktime({2024, 7, 1, 12, 0, 0}), 1719835200) << tz;
  }
}

// Unset and empty both name /etc/localtime, as TZ=":/etc/localtime" does.
TEST(LocalTime, UnsetAndEmptyTzMeanEtcLocaltime) {
  std::vector<int64_t> expected;
  {
    ScopedTz scoped(":/etc/localtime");
    local_time_cases::ForEachCase(7 * 86400, [&](const LocalTimeCase& c) { expected.push_back(Convert(c)); });
  }
  for (int unset = 0; unset < 2; ++unset) {
    ScopedTz scoped = unset ? ScopedTz::Unset() : ScopedTz("");
    size_t i = 0, differ = 0;
    local_time_cases::ForEachCase(7 * 86400, [&](const LocalTimeCase& c) {
      differ += i < expected.size() && Convert(c) != expected[i];
      ++i;
    });
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(differ, 0u) << (unset ? "unset" : "empty");
  }
}

// Values worked out by hand (and given so by musl's mktime): the skipped
// and the repeated hour, a skipped day, summer time after 2037, and a TZ
// string with summer time but no rules, whose summer then never ends.
TEST(LocalTime, GapsOverlapsAndCornersByValue) {
  const struct {
    const char* Tz;
    LocalTimeCase Local;
    int64_t Expected;
  } cases[] = {
      {"America/New_York", {2024, 3, 10, 2, 30, 0}, 1710052200},      // skipped: 01:30 EST
      {"America/New_York", {2024, 11, 3, 1, 30, 0}, 1730611800},      // twice: the first, EDT
      {"America/New_York", {2024, 11, 3, 2, 0, 0}, 1730617200},       // just after: EST
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 3, 10, 2, 30, 0}, 1710052200},
      {"Australia/Lord_Howe", {2024, 10, 6, 2, 15, 0}, 1728141300},   // skipped half hour: 01:45 +1030
      {"Australia/Lord_Howe", {2024, 4, 7, 1, 45, 0}, 1712414700},    // twice: the first, +11
      {"Pacific/Apia", {2011, 12, 30, 12, 0, 0}, 1325196000},         // the skipped day: Dec 29 12:00 -10
      {"Pacific/Apia", {2011, 12, 31, 0, 0, 0}, 1325239200},
      {"Europe/Berlin", {2100, 7, 1, 12, 0, 0}, 4118119200},          // after the last transition: CEST
      {"Europe/Berlin", {2107, 3, 27, 2, 30, 0}, 4330629000},
      {"America/New_York", {1980, 0, 0, 31, 63, 62}, 312901442},      // fields past their ranges
      {"America/New_York", {2107, 15, 31, 31, 63, 62}, 4362725042},
      {"Asia/Kolkata", {1980, 1, 1, 0, 0, 0}, 315513000},
      {"EST5EDT", {2024, 1, 15, 12, 0, 0}, 1705334400},               // summer time all year
  };
  for (const auto& c : cases) {
    ScopedTz scoped(c.Tz);
    EXPECT_EQ(Convert(c.Local), c.Expected) << c.Tz << " " << Describe(c.Local);
  }
}

// Zone files of this test's own making, in its temporary directory.
class LocalTimeFileTest : public TempDirTest {
 protected:
  static std::string Zone(const char* name) { return ReadRaw(ZoneFolder + std::string(name)); }

  static uint32_t Be32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
  }
  // The length of a header and the data behind it; `timeBytes` 4 or 8.
  static size_t BlockLength(const std::string& bytes, size_t header, size_t timeBytes) {
    const auto count = [&](int i) { return size_t(Be32(bytes, header + 20 + 4 * size_t(i))); };
    return 44 + count(0) + count(1) + count(2) * (timeBytes + 4) + count(3) * (timeBytes + 1) + count(4) * 6 +
           count(5);
  }
  // A version 1 file: the 32-bit block of a v2+ file, its version byte 0.
  static std::string Version1(const std::string& bytes) {
    std::string v1 = bytes.substr(0, BlockLength(bytes, 0, 4));
    v1[4] = 0;
    return v1;
  }
  // The v2+ file without the TZ string of its last line.
  static std::string WithoutTzString(const std::string& bytes) {
    const size_t v1 = BlockLength(bytes, 0, 4);
    return bytes.substr(0, v1 + BlockLength(bytes, v1, 8));
  }

  // A version 1 file of transitions (instant, type) and types (offset east
  // of UTC, summer time or not).
  static std::string MakeZoneFile(const std::vector<std::pair<int32_t, uint8_t>>& transitions,
                                  const std::vector<std::pair<int32_t, bool>>& types) {
    std::string file = "TZif" + std::string(16, '\0');
    const auto be32 = [&](uint32_t value) {
      for (int shift = 24; shift >= 0; shift -= 8) file.push_back(char(value >> shift));
    };
    for (const size_t count : {size_t(0), size_t(0), size_t(0), transitions.size(), types.size(), size_t(4)})
      be32(uint32_t(count));
    for (const auto& transition : transitions) be32(uint32_t(transition.first));
    for (const auto& transition : transitions) file.push_back(char(transition.second));
    for (const auto& type : types) {
      be32(uint32_t(type.first));
      file.push_back(char(type.second));
      file.push_back(0);
    }
    return file + std::string("ZZZ", 4);
  }

  // The cases of New York's transitions, and of the other kinds.
  static const std::vector<LocalTimeCase>& Cases() {
    static const std::vector<LocalTimeCase> cases = [] {
      ScopedTz scoped("America/New_York");
      std::vector<LocalTimeCase> out;
      local_time_cases::ForEachCase(86400, [&](const LocalTimeCase& c) { out.push_back(c); });
      return out;
    }();
    return cases;
  }
  // Each case's conversion in the zone TZ names.
  static std::vector<int64_t> Conversions(const std::string& tz) {
    ScopedTz scoped(tz);
    std::vector<int64_t> out;
    for (const LocalTimeCase& c : Cases()) out.push_back(Convert(c));
    return out;
  }
  static std::vector<int64_t> Utc() { return Conversions("UTC0"); }
};

TEST_F(LocalTimeFileTest, VersionsMatchTheLibraryClock) {
  const std::string berlin = Zone("Europe/Berlin");
  WriteRaw("v3", berlin.substr(0, 4) + "3" + berlin.substr(5));  // the version byte alone tells v3
  CheckZone(":" + (dir_ / "v3").string());
  // Version 1: 32-bit transitions up to 2037 and no TZ string; the last
  // transition's offset holds after it.
  WriteRaw("v1", Version1(Zone("America/New_York")));
  CheckZone((dir_ / "v1").string());
}

// A path that starts with '.' is taken from the current directory (the C
// library here would look for it under the zone folder).
TEST_F(LocalTimeFileTest, RelativePaths) {
  WriteRaw("zone", Zone("Australia/Lord_Howe"));
  const std::vector<int64_t> absolute = Conversions((dir_ / "zone").string());
  EXPECT_NE(absolute, Utc());
  const std::string here = dir_.filename().string();
  for (const std::string& tz : {std::string("./zone"), std::string(":./zone"), "../" + here + "/zone",
                                ":.././" + here + "/zone"})
    EXPECT_EQ(Conversions(tz), absolute) << tz;
}

// Before its first transition a zone keeps the first type without summer
// time; here the first transition comes in 2000, to a type with summer time
// (an hour less than the type before it), then 2 hours back, then 3 ahead.
TEST_F(LocalTimeFileTest, BeforeTheFirstTransitionTheFirstStandardType) {
  WriteRaw("made", MakeZoneFile({{951868800, 0}, {970358400, 2}, {1262304000, 1}},
                                {{3600, true}, {7200, false}, {-3600, false}}));
  CheckZone((dir_ / "made").string());
  ScopedTz scoped(":./made");
  EXPECT_EQ(LocalTimeToEpoch(1990, 7, 1, 12, 0, 0), 646833600 - 7200);
}

// Without its TZ string, a v2 file reads as its own version 1 data does
// (the C library refuses it outright).
TEST_F(LocalTimeFileTest, AFileWithoutItsTzStringKeepsItsLastOffset) {
  const std::string newYork = Zone("America/New_York");
  WriteRaw("bare", WithoutTzString(newYork));
  WriteRaw("v1", Version1(newYork));
  EXPECT_EQ(Conversions(":./bare"), Conversions(":./v1"));
  ScopedTz scoped(":./bare");
  EXPECT_EQ(LocalTimeToEpoch(2050, 7, 1, 12, 0, 0), 2540307600);  // EST, the last transition's
}

TEST_F(LocalTimeFileTest, FilesThatDoNotHoldTogetherAreUtc) {
  const std::string newYork = Zone("America/New_York");
  const size_t v1 = BlockLength(newYork, 0, 4), v2 = v1 + BlockLength(newYork, v1, 8);
  std::string badIndex = newYork;
  badIndex[v1 + 44 + 8 * Be32(newYork, v1 + 32)] = char(200);  // the first transition's type: none such
  std::string noTypes = Version1(newYork);
  for (size_t i = 0; i < 4; ++i) noTypes[36 + i] = 0;
  const std::string files[] = {
      "",                                   // empty
      "TZif2 not a zone file at all, but long enough to have a header",
      "Europe/Berlin\n",                    // text
      newYork.substr(0, 43),                // shorter than a header
      newYork.substr(0, v1 - 1),            // the 32-bit block cut short
      newYork.substr(0, v1 + 43),           // the second header cut short
      newYork.substr(0, v2 - 1),            // the 64-bit block cut short
      badIndex,
      noTypes,
  };
  for (size_t i = 0; i < std::size(files); ++i) {
    const std::string name = "bad" + std::to_string(i);
    WriteRaw(name, files[i]);
    EXPECT_EQ(Conversions(":./" + name), Utc()) << "file " << i << ", " << files[i].size() << " bytes";
    EXPECT_EQ(Conversions("./" + name), Utc()) << "file " << i;
  }
  ASSERT_EQ(mkdir("folder", 0755), 0);
  EXPECT_EQ(Conversions(":./folder"), Utc());
  EXPECT_EQ(Conversions(":/dev/null"), Utc());
}

// Every prefix of a zone file: one cut before the end of its 64-bit data is
// no zone; one cut inside the TZ string of its last line, which then has no
// newline of its own, is the file without it; only the whole file has
// summer time after its last transition (2037).
TEST_F(LocalTimeFileTest, EveryTruncationIsUtcOrWhatItHolds) {
  const std::string newYork = Zone("America/New_York");
  const size_t v1 = BlockLength(newYork, 0, 4), v2 = v1 + BlockLength(newYork, v1, 8);
  const int64_t utc2024 = 1719835200, utc2050 = 2540289600, hour = 3600;
  for (size_t size = 0; size <= newYork.size(); ++size) {
    const std::string name = "cut" + std::to_string(size);
    WriteRaw(name, newYork.substr(0, size));
    ScopedTz scoped(":./" + name);
    const int64_t summer2024 = LocalTimeToEpoch(2024, 7, 1, 12, 0, 0);
    const int64_t summer2050 = LocalTimeToEpoch(2050, 7, 1, 12, 0, 0);
    if (size < v2) {
      EXPECT_EQ(summer2024, utc2024) << size;
      EXPECT_EQ(summer2050, utc2050) << size;
    } else {
      EXPECT_EQ(summer2024, utc2024 + 4 * hour) << size;
      EXPECT_EQ(summer2050, utc2050 + (size == newYork.size() ? 4 : 5) * hour) << size;
    }
  }
}

// Zone files with bytes changed at random, and TZ strings of random
// characters: whatever they say, the offset stays within what 32 bits of a
// file (or the numbers of a TZ string) can give, and nothing is read
// outside the file (which the sanitizer build checks).
TEST_F(LocalTimeFileTest, DamagedFilesAndStringsStayInBounds) {
  const std::string berlin = Zone("Europe/Berlin");
  uint32_t state = 2024;
  const auto next = [&](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  const int64_t local = 1719835200;  // 2024-07-01 12:00 as seconds
  for (int i = 0; i < 400; ++i) {
    std::string file = berlin;
    for (int changes = 1 + int(next(4)); changes > 0; --changes) file[next(uint32_t(file.size()))] = char(next(256));
    const std::string name = "damaged" + std::to_string(i);
    WriteRaw(name, file);
    ScopedTz scoped(":./" + name);
    const int64_t got = LocalTimeToEpoch(2024, 7, 1, 12, 0, 0);
    EXPECT_LE(got - local, int64_t(1) << 31);
    EXPECT_GE(got - local, -(int64_t(1) << 31));
  }
  static const char Alphabet[] = "<>+-:,./MJ0123456789ABCUTGz ";
  for (int i = 0; i < 2000; ++i) {
    std::string tz;
    for (uint32_t length = 1 + next(40); length > 0; --length) tz += Alphabet[next(sizeof Alphabet - 1)];
    ScopedTz scoped(tz);
    const int64_t got = LocalTimeToEpoch(2024, 7, 1, 12, 0, 0);
    EXPECT_LE(std::abs(got - local), int64_t(65535) * 3600 + 65535 * 60 + 65535 + 3600) << tz;
  }
}

// 16 KiB is the most a zone file may hold: a valid one a byte larger is
// UTC, one of exactly 16 KiB is read.
TEST_F(LocalTimeFileTest, TheBufferBoundsTheFile) {
  // More name bytes (which nothing reads) make the file as large as wanted.
  const std::string v1 = Version1(Zone("Asia/Kolkata"));
  const size_t namesEnd = 44 + Be32(v1, 32) * 5 + Be32(v1, 36) * 6 + Be32(v1, 40);
  for (const size_t size : {size_t(16384), size_t(16385)}) {
    const size_t more = size - v1.size();
    std::string file = v1.substr(0, namesEnd) + std::string(more, 'x') + v1.substr(namesEnd);
    const uint32_t names = Be32(v1, 40) + uint32_t(more);
    for (size_t i = 0; i < 4; ++i) file[40 + i] = char(names >> (24 - 8 * i));
    ASSERT_EQ(file.size(), size);
    const std::string name = "big" + std::to_string(size);
    WriteRaw(name, file);
    ScopedTz scoped(":./" + name);
    EXPECT_EQ(LocalTimeToEpoch(2024, 7, 1, 12, 0, 0), size == 16384 ? 1719815400 : 1719835200) << size;
  }
}

// The zone is read once for as long as TZ stays the same: a file changed
// afterwards goes unseen until TZ changes.
TEST_F(LocalTimeFileTest, TheZoneIsReadOncePerTz) {
  WriteRaw("zone", Zone("Asia/Kolkata"));
  ScopedTz kolkata(":./zone");
  EXPECT_EQ(LocalTimeToEpoch(2024, 7, 1, 12, 0, 0), 1719815400);
  WriteRaw("zone", Zone("America/New_York"));
  EXPECT_EQ(LocalTimeToEpoch(2024, 7, 1, 12, 0, 0), 1719815400);
  {
    ScopedTz same("./zone");  // another TZ value, the same file
    EXPECT_EQ(LocalTimeToEpoch(2024, 7, 1, 12, 0, 0), 1719849600);
  }
}

}  // namespace
