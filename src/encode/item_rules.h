// What an item of the stream may be, as every part of the encoder counts
// it: how far a match reaches, how long it may be, the '0' bytes in reach
// before the content, and what literals and matches cost.
//
// These are facts of the stream (format/stream.h), under the names the
// encoder counts with; no tuning here.

#ifndef QRX_ENCODE_ITEM_RULES_H
#define QRX_ENCODE_ITEM_RULES_H

#include <cstdint>

#include "format/stream.h"

namespace qrx::encode {

inline constexpr int32_t Reach = MatchDistanceMax;  // distances 1..4096 (offsets 0..4095)
inline constexpr int32_t ShortMax = ShortLengthMax;  // longest length of codes 0..14
inline constexpr int32_t MinLength = MatchLengthMin;
inline constexpr int32_t Prefix = WindowSize - WindowStart;  // the '0's in reach before the first byte
inline constexpr uint8_t Fill = WindowFill;
inline constexpr int LiteralBits = 9;                           // a flag bit and a byte
inline constexpr int MatchBits = 1 + 8 * MatchCodeBytes;        // a flag bit and a code

// The length of code 15 for an ExtraLength (0..MaxExtraLength).
inline constexpr int32_t LongLength(int extraLength) { return ::LongLength(uint32_t(extraLength)); }

}  // namespace qrx::encode

#endif
