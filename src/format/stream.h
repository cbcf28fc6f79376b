// The compressed stream and the decoder's window, as both sides see them.
//
// The stream opens with its parameter byte, ExtraLength, then flag groups:
// a flag byte and eight items, bit 7 of the flag byte governing the first.
// A clear bit is a literal, one byte. A set bit is a match, a 16-bit code,
// high byte first: a 4-bit length code and a 12-bit offset (0 is the newest
// byte, so the distance is offset + 1, at most 4096). Length codes 0..14
// are matches of 3..17 bytes; code 15 is the long length, ExtraLength + 18.
// The stream simply ends after its last item.
//
// The window holds WindowSize positions, starts filled with WindowFill and
// fills downward from WindowStart. Every byte of a match is read before any
// is stored, so a match longer than its distance does not repeat its own
// output: it reads what lies beyond the newest byte. When a group has filled
// the window below CompactBelow, the newest WindowHistory bytes move up so
// that the next byte goes to CompactTo - 1.
//
// Freestanding: the stub's core and the archiver both include this.
#ifndef QRX_FORMAT_STREAM_H
#define QRX_FORMAT_STREAM_H

#include <stdint.h>

inline constexpr int32_t GroupItems = 8;             // items behind one flag byte
inline constexpr int32_t MatchCodeBytes = 2;
inline constexpr int32_t OffsetBits = 12;
inline constexpr int32_t MatchDistanceMax = 1 << OffsetBits;  // 4096
inline constexpr int32_t MinMatch = 2;               // added, plus 1, to a short length code
inline constexpr int32_t MatchLengthMin = 3;         // length code 0
inline constexpr int32_t ShortLengthCodes = 15;      // codes 0..14 are the short lengths
inline constexpr int32_t ShortLengthMax = MatchLengthMin + ShortLengthCodes - 1;  // 17
inline constexpr int32_t LongLengthCode = 15;
inline constexpr int32_t LongLengthBase = 18;        // the long length is ExtraLength + 18
inline constexpr int32_t MatchLengthMax = 255 + LongLengthBase;  // 273

inline constexpr int32_t WindowSize = 10004;         // positions 0 .. 10003
inline constexpr int32_t WindowStart = 10000;        // the position before the first byte
inline constexpr int32_t WindowFill = '0';           // what the window holds before anything is produced
inline constexpr int32_t CompactBelow = 1200;        // a group ending below this position is followed by a compaction
inline constexpr int32_t CompactTo = 5905;           // the position after a compaction
inline constexpr int32_t WindowHistory = 4096;       // bytes a compaction keeps

// A match's length from its length code (0..15) and the stream's ExtraLength.
constexpr int32_t MatchLength(uint32_t lengthCode, uint32_t extraLength) {
  return int32_t((lengthCode == LongLengthCode ? extraLength + 15u : lengthCode) + MinMatch + 1);
}

// The long length: the one match length above ShortLengthMax.
constexpr int32_t LongLength(uint32_t extraLength) { return MatchLength(LongLengthCode, extraLength); }

// The 16-bit code of a match of `length` bytes at `distance` (1..4096);
// `length` is 3..17 or `longLength`, the stream's LongLength.
constexpr uint32_t MatchCode(int32_t distance, int32_t length, int32_t longLength) {
  const uint32_t lengthCode = length == longLength ? uint32_t(LongLengthCode) : uint32_t(length - MatchLengthMin);
  return lengthCode << OffsetBits | uint32_t(distance - 1);
}

// The ExtraLength a run starts with, before the stream's parameter byte is
// read, and the one a container of literals alone is written with.
inline constexpr uint8_t DefaultExtraLength = 20;

static_assert(MatchLength(0, 20) == MatchLengthMin && MatchLength(14, 20) == ShortLengthMax);
static_assert(LongLength(20) == 38 && LongLength(255) == MatchLengthMax);
static_assert(MatchCode(1, 3, LongLength(20)) == 0 && MatchCode(4096, 38, LongLength(20)) == 0xFFFF);

#endif
