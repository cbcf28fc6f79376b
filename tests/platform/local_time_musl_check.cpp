// LocalTimeToEpoch against musl's mktime (tm_isdst = -1), built the way the
// stub is, against musl: the same number for every case of
// local_time_cases.h, in a table of zones (names, paths, TZ strings with
// every kind of rule) and in every zone file of the zone database.
//
// Left out, where the two part on purpose (local_time_test.cpp covers
// them): an empty TZ (musl takes UTC, LocalTimeToEpoch /etc/localtime) and
// zone files that musl misreads (version 1, cut short). The zone files with
// leap seconds (right/..., which both read as if they had none) are the
// others over again: one of them stands for all.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "local_time_cases.h"
#include "platform/posix/local_time.h"

namespace {

constexpr char ZoneFolder[] = "/usr/share/zoneinfo";

long g_zones, g_cases, g_mismatches;

// `all`: every kind of case; else those around the transitions alone.
void CheckZone(const char* tz, bool all) {
  setenv("TZ", tz, 1);
  tzset();
  long mismatches = 0;
  auto check = [&](const LocalTimeCase& c) {
    ++g_cases;
    const int64_t want = local_time_cases::LibraryMktime(c);
    const int64_t got = LocalTimeToEpoch(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    if (got == want) return;
    if (++mismatches <= 5)
      printf("TZ=%.60s %04d-%02d-%02d %02d:%02d:%02d: mktime %lld, LocalTimeToEpoch %lld\n", tz, c.Year, c.Month,
             c.Day, c.Hour, c.Minute, c.Second, static_cast<long long>(want), static_cast<long long>(got));
  };
  if (all)
    local_time_cases::ForEachCase(86400, check);
  else
    local_time_cases::ForEachTransitionCase(4 * 86400, check);
  ++g_zones;
  g_mismatches += mismatches;
}

bool IsZoneFile(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  char magic[4];
  const bool tzif = read(fd, magic, 4) == 4 && memcmp(magic, "TZif", 4) == 0;
  close(fd);
  return tzif;
}

// Every zone file under `folder` (a path under ZoneFolder), by its name.
void CheckFolder(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    struct stat st;
    if (lstat(path, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (strcmp(entry->d_name, "right") != 0 && strcmp(entry->d_name, "posix") != 0) CheckFolder(path);
    } else if (S_ISREG(st.st_mode) && IsZoneFile(path)) {
      CheckZone(path + sizeof ZoneFolder, false);
    }
  }
  closedir(dir);
}

}  // namespace

int main() {
  struct stat st;
  if (stat(ZoneFolder, &st) != 0) {
    printf("%s is missing: the zone database (Debian's tzdata) is needed\n", ZoneFolder);
    return 1;
  }
  static const char* const Zones[] = {
      // Zone files by name and by path.
      "UTC", "Etc/UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
      "America/Sao_Paulo", "Pacific/Apia", "Africa/Casablanca", "Europe/Dublin", "Asia/Gaza", "America/Nuuk",
      "Asia/Jerusalem", "Antarctica/Troll", "Iceland", "Japan", "right/Europe/Berlin", ":Europe/Berlin",
      ":/usr/share/zoneinfo/Asia/Kolkata", "/usr/share/zoneinfo/America/Sao_Paulo", ":/etc/localtime",
      // No such zone: UTC.
      "Nowhere/Missing", ":Missing", ":/nonexistent/zone", "Europe/../Berlin", ":",
      // TZ strings.
      "UTC0", "GMT", "<UTC>", "<+03>-3", "EST5", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
      "AEST-10AEDT,M10.1.0,M4.1.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "IST-2IDT,M3.4.4/26,M10.5.0",
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "NPT-5:45NST-6:15:30,M4.5.6/1:30:15,M9.1.1/23:59:59",
      "AAA4BBB3,J60/2:30,J305/1:15:30", "SSS-10SDT,J280,J90/3", "NNN3NDT,59/2,304/2", "LLL2LDT,M2.5.0,M2.4.6/50",
      "HHH5HDT,M3.2.0/167,M11.1.0/-167", "WWW0SSS,M1.1.0/-48,M12.5.6/48",
      // Rules where the C library's reading has corners of its own: one on
      // a year's first second, one rule only, no rules at all (summer time
      // all year), summer time behind standard time.
      "YYY1ZZZ,J1/0,J182/0", "YYY1ZZZ,J182/0,J1/0", "YYY1ZZZ,0/0,181/0", "ONE5TWO,M3.2.0", "EST5EDT",
      "IST-1GMT0,M10.5.0,M3.5.0/1",
  };

  for (const char* tz : Zones) CheckZone(tz, true);
  // A TZ longer than the C library reads: UTC.
  static char longTz[5000];
  memset(longTz, ' ', sizeof longTz - 1);
  memcpy(longTz, "EST5EDT,M3.2.0,M11.1.0", 22);
  CheckZone(longTz, true);
  CheckFolder(ZoneFolder);
  printf("%ld zones, %ld cases: %ld differ from musl's mktime\n", g_zones, g_cases, g_mismatches);
  return g_mismatches == 0 ? 0 : 1;
}
