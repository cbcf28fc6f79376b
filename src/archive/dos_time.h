// Packed DOS date and time: the high 16 bits the date (years since 1980,
// month, day), the low 16 bits the time (hours, minutes, seconds / 2).
#ifndef QRX_ARCHIVE_DOS_TIME_H
#define QRX_ARCHIVE_DOS_TIME_H

#include <cstdint>
#include <ctime>
#include <string>

namespace qrx {

struct DosTimeResult {
  uint32_t packed;
  bool clamped;  // the time lay before 1980 or after 2107
};

// A moment as packed local DOS date and time, rounded down to 2 seconds.
DosTimeResult ToDosTime(std::time_t moment);

// "YYYY-MM-DD HH:MM:SS" of a packed value, as stored (no checks of range).
std::string FormatDosTime(uint32_t packed);

}  // namespace qrx

#endif
