// The run-time error report's line, the same on every system:
// "Run time error  " N " at 0x" and eight upper-case hex digits, CR LF.
// Portable and free of any system call.
#ifndef QRX_PLATFORM_PORTABLE_RUN_ERROR_REPORT_H
#define QRX_PLATFORM_PORTABLE_RUN_ERROR_REPORT_H

#include <stdint.h>

enum : unsigned { RunErrorReportMax = 48 };  // room enough for the longest line

// Writes the line for `errorNumber` (its low 16 bits) and `where` into
// `out`, which has RunErrorReportMax bytes; returns the end of what it wrote.
char* FormatRunErrorReport(char* out, int errorNumber, uint32_t where);

#endif
