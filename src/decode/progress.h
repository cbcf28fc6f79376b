// The progress line: at column 20 of the current entry's row, the whole
// percentage of the entry still to come, refreshed after a flag group once
// more than 5000 bytes have been produced since the last refresh.
#ifndef QRX_DECODE_PROGRESS_H
#define QRX_DECODE_PROGRESS_H

#include <stdint.h>

// Bytes produced since the last refresh; runs on across entries.
extern int32_t ProgressCount;

// Redraws the line for the current entry and sets ProgressCount to 0.
void RefreshProgress();

// The percentage left, 100 - done / size * 100 in 80-bit extended
// arithmetic (the counts taken as unsigned 32-bit numbers), as text with no decimals and no padding. Returns the length
// (at most 24 bytes, no terminator). `size` is never 0 when called by the
// decoder; a 0 size gives "0".
uint8_t FormatPercentLeft(int32_t done, int32_t size, char* out);

// A real number written with no decimals: the digits are formed by scaling
// into [1, 10), adding one half scaled alike, and taking digit after digit,
// every step in 80-bit extended arithmetic (so 37.5 gives "37" but 87.5
// gives "88"). Returns the length (at most 24 bytes).
uint8_t FormatRealNoDecimals(long double value, char* out);

#endif
