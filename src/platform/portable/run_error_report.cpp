/*
 * Writes the report line straight into the caller's buffer without a terminating 0, so only the
 * returned end gives its length.
 */
#include "platform/portable/run_error_report.h"

char* FormatRunErrorReport(char* out, int errorNumber, uint32_t where) {
  static const char Head[] = "Run time error  ";
  for (const char* c = Head; *c != 0; ++c) *out++ = *c;
  char digits[5];
  int n = 0;
  // The mask turns -1 into 65535, so five digits suffice.
  unsigned value = unsigned(errorNumber) & 0xFFFFu;
  do digits[n++] = char('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *out++ = digits[--n];
  for (const char* c = " at 0x"; *c != 0; ++c) *out++ = *c;
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = "0123456789ABCDEF"[where >> shift & 15];
  *out++ = '\r';
  *out++ = '\n';
  return out;
}
