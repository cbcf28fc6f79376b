/*
 * Packs a moment, as the machine's local time, into one 32-bit DOS value, and spells such a value
 * out as text; with the date above the time, a later local time never gives a smaller number.
 */
#include "archive/dos_time.h"

#include <cstdio>

namespace qrx {

DosTimeResult ToDosTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  int year = local.tm_year + 1900;
  if (year < 1980) return {(0u << 25) | (1u << 21) | (1u << 16), true};  // 1980-01-01 00:00:00
  // 2107-12-31 23:59:58: the year has 7 bits, so 127 is its largest, and 29 stands for 58 seconds.
  if (year > 2107) return {(127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, true};
  uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(local.tm_mon + 1) << 5 | uint32_t(local.tm_mday);
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  uint32_t time = uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(seconds / 2);
  return {date << 16 | time, false};
}

std::string FormatDosTime(uint32_t packed) {
  unsigned date = packed >> 16, time = packed & 0xFFFF;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

}  // namespace qrx
