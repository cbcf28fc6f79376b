// Local date and time to seconds since the epoch, with the time zone read
// the way the C library reads it, without the C library's time-zone code
// (in the stub that code weighs several kilobytes more than this).
#ifndef QRX_PLATFORM_POSIX_LOCAL_TIME_H
#define QRX_PLATFORM_POSIX_LOCAL_TIME_H

#include <stdint.h>

// Seconds since 1970-01-01 00:00 UTC of a date and time on the local clock;
// month 1-12, day 1-31. The number musl's mktime gives with tm_isdst = -1,
// but where marked (musl) below:
//
// - The zone is the one TZ names. Unset or empty: /etc/localtime (musl:
//   an empty TZ is UTC). A POSIX TZ string, that is a name and an offset
//   ("EST5", "<+03>-3", "CET-1CEST,M3.5.0,M10.5.0/3"), or UTC or GMT
//   alone; summer time named without rules ("EST5EDT") is summer time all
//   year. Otherwise, a leading ':' taken off, a zone file: a path when it
//   starts with '/' or '.', else a name (without '.') under
//   /usr/share/zoneinfo, /share/zoneinfo or /etc/zoneinfo. A zone file is
//   TZif of any version: for v2 and later its 64-bit data, and the TZ
//   string of its last line after its last transition; without that
//   string, the last transition's offset holds (musl: its first summer
//   time, for good; and it misreads version 1). No zone, or one that cannot
//   be read or does not hold together: UTC (musl: whatever it finds past
//   the end of a short file).
// - A time the clock skips (spring forward) is read with the offset that
//   follows the change, and so lands before it: 02:30 in a gap from 02:00
//   to 03:00 is 01:30 of the old offset. A time the clock shows twice (fall
//   back) is its first showing.
// - A field past its range carries into the next larger one, as mktime's
//   do, as far as a packed DOS stamp lets them run (month 0-15, day 0-31,
//   hour 0-31, minute 0-63, second 0-62); years 1970 to 9999.
//
// The zone is read at the first call and again only when TZ changes; a
// zone file is read whole into a static buffer of 16 KiB (the largest of
// the zone database is under 4 KiB): a larger one counts as unreadable
// (musl: any size). Of the C library it takes open, read and close, and
// the environment; no heap, no floating point, no 64-bit division; not
// thread-safe.
int64_t LocalTimeToEpoch(int year, int month, int day, int hour, int minute, int second);

#endif
