#include "format/name_text.h"

#include "format/cp437.h"
#include "format/name_table.h"

namespace {

// The state (0 or 1) of the run that holds code point c, 0x80 <= c <
// NameTableEnd, in one of the table's streams, read from its start. A run
// of length n is the Exp-Golomb code of n - 1 of order k = NameRunOrder:
// z zero bits, then the z + k + 1 bits of n - 1 + 2^k, highest first. Read
// bit by bit, every leading zero asks for one more bit and every other bit
// for one less.
uint32_t RunState(const uint8_t* stream, uint32_t c) {
  uint32_t state = 0;
  uint32_t bits = 1;  // the unread bits of the current byte, and a 1 above them
  c -= 0x80;          // from here: how far c lies behind the current run's start
  for (;;) {
    uint32_t code = 0, left = NameRunOrder + 1;
    do {
      if (bits == 1) bits = *stream++ | 0x100;
      code = code << 1 | (bits & 1);
      bits >>= 1;
      if (code == 0) left += 2;
    } while (--left != 0);
    const uint32_t length = code + 1 - (1u << NameRunOrder);
    if (c < length) return state;
    c -= length;
    state ^= 1;
  }
}

}  // namespace

uint8_t CharWidth(uint32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint >= NameTableEnd || RunState(NameAcceptedRuns, codePoint) == 0) return 0;
  return uint8_t(1 + RunState(NameWideRuns, codePoint));
}

NameChar NameCharAt(const uint8_t* text, uint32_t length) {
  uint32_t c = text[0], bytes = 1;
  if (c >= 0x80) {
    // Each 1 that follows the lead's top 1 asks for a continuation byte:
    // none for a continuation byte itself, at most three.
    for (uint32_t lead = c; lead & 0x40; lead <<= 1, ++bytes) {
      if (bytes == length || bytes == 4 || (text[bytes] & 0xC0) != 0x80) return {};
      c = c << 6 | (text[bytes] & 0x3F);
    }
    c &= (1u << (5 * bytes + 1)) - 1;  // the lead's marker bits off
    // Overlong forms; surrogates and code points above U+10FFFF the table
    // refuses.
    if (c < 0x80 || c < 1u << (5 * bytes - 4)) return {};
  }
  const uint8_t width = CharWidth(c);
  if (width == 0) return {};
  return {uint8_t(bytes), width, c};
}

bool NameIsUtf8(const uint8_t* name, uint32_t length) {
  for (uint32_t i = 0; i < length;) {
#if !defined(__OPTIMIZE_SIZE__)
    // An ASCII byte is a character of one byte (NameCharAt accepts every
    // one): passed over here without the call where the build is for speed,
    // as the archiver's is, which looks at every name twice; the stubs,
    // built for size, take it through NameCharAt.
    if (name[i] < 0x80) {
      ++i;
      continue;
    }
#endif
    const uint32_t bytes = NameCharAt(name + i, length - i).Bytes;
    if (bytes == 0) return false;
    i += bytes;
  }
  return true;
}

uint32_t Cp437NameToUtf8(const uint8_t* name, uint32_t length, uint8_t* out, uint32_t outSize) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t utf8[3];
    uint32_t count = Cp437ToUtf8(name[i], utf8);
    if (name[i] < 0x80) utf8[0] = name[i], count = 1;
    for (uint32_t j = 0; j < count; ++j) {
      if (n == outSize) return 0;
      out[n++] = utf8[j];
    }
  }
  return n;
}

uint32_t NameToCp437(const uint8_t* name, uint32_t length, uint8_t* out) {
  if (!NameIsUtf8(name, length)) {
    for (uint32_t i = 0; i < length; ++i) out[i] = name[i];
    return length;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < length;) {
    const NameChar c = NameCharAt(name + i, length - i);
    const uint8_t byte = Utf8KeyToCp437(c.CodePoint);
    if (byte == 0) return 0;
    out[n++] = byte;
    i += c.Bytes;
  }
  return n;
}

uint8_t Utf8Encode(uint32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = uint8_t(c);
    return 1;
  }
  uint8_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  for (uint8_t i = n; --i > 0;) {
    out[i] = uint8_t(0x80 | (c & 0x3F));
    c >>= 6;
  }
  out[0] = uint8_t((0xF00u >> n) | c);
  return n;
}

uint8_t Utf8KeyToCp437(uint32_t codePoint) {
  if (codePoint < 0x80) return uint8_t(codePoint);
  for (uint32_t byte = 0x80; byte <= 0xFF; ++byte)
    if (Cp437Glyph(uint8_t(byte)) == codePoint) return uint8_t(byte);
  return 0;
}
