// What an item of the stream may be, as every part of the encoder counts
// it: how far a match reaches, how long it may be, the '0' bytes in reach
// before the content, and what literals and matches cost.
//
// These are facts of the stream (see encode/encoder.h), not tuning: a
// change here changes what the decoder is given.

#ifndef QRX_ENCODE_ITEM_RULES_H
#define QRX_ENCODE_ITEM_RULES_H

#include <cstdint>

namespace qrx::encode {

inline constexpr int32_t Reach = 4096;   // distances 1..4096 (offsets 0..4095)
inline constexpr int32_t ShortMax = 17;  // longest length of codes 0..14
inline constexpr int32_t MinLength = 3;
inline constexpr int32_t Prefix = 4;     // the '0's in reach before the first byte
inline constexpr uint8_t Fill = '0';
inline constexpr int LiteralBits = 9;
inline constexpr int MatchBits = 17;

// The length of code 15 for an ExtraLength (0..MaxExtraLength).
inline constexpr int32_t LongLength(int extraLength) { return extraLength + 18; }

}  // namespace qrx::encode

#endif
