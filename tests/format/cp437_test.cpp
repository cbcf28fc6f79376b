/*
 * Checks the CP437 to UTF-8 glyph table in three ways: by rules that hold over the whole byte
 * range, by a few fixed characters, and against iconv for the upper half. Each test gets its text
 * through Glyph, which also checks the reported length; DecodeUtf8 turns it back into a code point
 * independently of the converter.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

#include "format/cp437.h"

namespace {

std::string Glyph(int byte) {
  uint8_t out[4] = {};
  const uint8_t n = Cp437ToUtf8(uint8_t(byte), out);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 3);
  return std::string(reinterpret_cast<const char*>(out), n);
}

// The code point of one well-formed UTF-8 character, or -1.
long DecodeUtf8(const std::string& s) {
  const auto b = [&](size_t i) { return uint8_t(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    const long c = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    // An overlong form is refused: C1 BF would give 0x7F, which belongs in one byte.
    return c >= 0x80 ? c : -1;
  }
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    // For example, E2 98 BA gives 0x2000 | 0x600 | 0x3A = 0x263A.
    const long c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? c : -1;
  }
  return -1;
}

TEST(Cp437, EveryByteIsOneWellFormedPrintableCharacter) {
  std::set<long> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string g = Glyph(byte);
    const long c = DecodeUtf8(g);
    ASSERT_GE(c, 0) << "byte " << byte;
    for (char u : g) EXPECT_FALSE(uint8_t(u) < 0x20 || uint8_t(u) == 0x7F) << "byte " << byte;
    // The byte loop above can't see these: U+0085 is C2 85, both bytes above 0x7F.
    EXPECT_FALSE(c >= 0x80 && c < 0xA0) << "C1 control for byte " << byte;
    // Byte 0 shows as a blank, so it may share its glyph.
    if (byte != 0) {
      EXPECT_TRUE(seen.insert(c).second) << "byte " << byte << " repeats a glyph";
    }
  }
}

TEST(Cp437, KnownGlyphs) {
  EXPECT_EQ(Glyph(0x00), " ");
  EXPECT_EQ(Glyph('A'), "A");
  EXPECT_EQ(Glyph(0x01), "\u263A");
  EXPECT_EQ(Glyph(0x0D), "\u266A");
  EXPECT_EQ(Glyph(0x1B), "\u2190");
  EXPECT_EQ(Glyph(0x1F), "\u25BC");
  EXPECT_EQ(Glyph(0x7F), "\u2302");
  EXPECT_EQ(Glyph(0xE1), "\u00DF");
}

// The upper half agrees with the system's own CP437 converter.
TEST(Cp437, UpperHalfMatchesIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == iconv_t(-1)) GTEST_SKIP() << "no CP437 converter";
  for (int byte = 0x80; byte < 256; ++byte) {
    char in = char(byte), out[8];
    char* pin = &in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &pin, &inLeft, &pout, &outLeft), size_t(-1));
    // iconv has moved pout past the last byte written, so out to pout is the whole character.
    EXPECT_EQ(Glyph(byte), std::string(out, pout)) << "byte " << byte;
  }
  iconv_close(cd);
}

}  // namespace
