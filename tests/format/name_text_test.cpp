#include "format/name_text.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "format/cp437.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool IsUtf8(const std::string& name) { return NameIsUtf8(Bytes(name), uint32_t(name.size())); }

// Any code point up to 0x1FFFFF in the UTF-8 bit layout, surrogates too.
std::string Encode(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | c >> 6);
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | c >> 12);
    s += char(0x80 | (c >> 6 & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | c >> 18);
    s += char(0x80 | (c >> 12 & 0x3F));
    s += char(0x80 | (c >> 6 & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// CharWidth of every code point, worked out once for the tests that walk
// them all.
const std::vector<uint8_t>& AllWidths() {
  static const std::vector<uint8_t> widths = [] {
    std::vector<uint8_t> w(0x110000);
    for (uint32_t c = 0; c < w.size(); ++c) w[c] = CharWidth(c);
    return w;
  }();
  return widths;
}

// ---- Which names are UTF-8 --------------------------------------------------

struct NameCase {
  const char* What;
  std::string Name;
  bool Utf8;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.What; }

class NameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameRule, TellsUtf8FromCp437) { EXPECT_EQ(IsUtf8(GetParam().Name), GetParam().Utf8) << GetParam().What; }

INSTANTIATE_TEST_SUITE_P(
    Names, NameRule,
    ::testing::Values(
        NameCase{"ASCII", "readme.txt", true},
        NameCase{"ASCII with a control byte", "a\x01" "b.txt", true},
        NameCase{"German", "Grüße.txt", true},
        NameCase{"Greek", "Ελληνικά.txt", true},
        NameCase{"Japanese, wide", "日本語のファイル.txt", true},
        NameCase{"Korean syllables", "한국어.txt", true},
        NameCase{"Russian", "Привет.txt", true},
        NameCase{"Arabic without vowel marks", "ملف.txt", true},
        NameCase{"fullwidth and halfwidth forms", "ＡＢＣｶﾀｶﾅ.txt", true},
        NameCase{"no-break space (CP437 0xFF)", "a\u00A0b.txt", true},
        NameCase{"ideographic space", "a\u3000b.txt", true},
        NameCase{"an emoji of the BMP", "\u2615.txt", true},
        NameCase{"CJK of plane 2", "\U00020000.txt", true},
        NameCase{"last CJK of plane 3", "\U0003134A.txt", true},
        NameCase{"combining acute after e", "cafe\u0301.txt", false},
        NameCase{"Thai with a combining mark", "ไฟล์.txt", false},
        NameCase{"Hangul conjoining jamo", "\u1112\u1161\u11AB.txt", false},
        NameCase{"Hangul filler", "\u3164.txt", false},
        NameCase{"right-to-left override", "\u202Etxt.exe", false},
        NameCase{"zero-width joiner", "a\u200Db.txt", false},
        NameCase{"zero-width no-break space", "\uFEFFa.txt", false},
        NameCase{"soft hyphen", "a\u00ADb.txt", false},
        NameCase{"line separator", "a\u2028b.txt", false},
        NameCase{"C1 control NEL", "a\u0085b.txt", false},
        NameCase{"unassigned in the Greek block", "\u0378.txt", false},
        NameCase{"unassigned in plane 3", "\U00031350.txt", false},
        NameCase{"private use", "\uE000.txt", false},
        NameCase{"noncharacter U+FDD0", "\uFDD0.txt", false},
        NameCase{"noncharacter U+FFFF", "\xEF\xBF\xBF.txt", false},
        NameCase{"emoji of plane 1, which the table leaves out", "\U0001F389.txt", false},
        NameCase{"overlong slash, two bytes", "a\xC0\xAF" "b", false},
        NameCase{"overlong U+007F, two bytes", "a\xC1\xBF" "b", false},
        NameCase{"overlong U+07FF, three bytes", "a\xE0\x9F\xBF" "b", false},
        NameCase{"overlong U+FFFF, four bytes", "a\xF0\x8F\xBF\xBF" "b", false},
        NameCase{"shortest three-byte form, U+0800", "a\xE0\xA0\x80" "b", true},
        NameCase{"sequence cut short at the end", "caf\xC3", false},
        NameCase{"sequence cut short by ASCII", "\xE6\x97.txt", false},
        NameCase{"continuation byte alone", "a\x80" "b", false},
        NameCase{"surrogate U+D800", "a\xED\xA0\x80" "b", false},
        NameCase{"surrogate U+DFFF", "a\xED\xBF\xBF" "b", false},
        NameCase{"above U+10FFFF", "a\xF4\x90\x80\x80" "b", false},
        NameCase{"lead byte 0xF5", "a\xF5\x80\x80\x80" "b", false},
        NameCase{"lead byte 0xF8, five bytes", "a\xF8\x88\x80\x80\x80" "b", false},
        NameCase{"lead byte 0xFF", "a\xFF\xBF\xBF\xBF\xBF\xBF\xBF\xBF" "b", false},
        NameCase{"DOS name, 0x82 alone", "caf\x82.txt", false},
        NameCase{"DOS name, box drawing", "\xC9\xCD\xBB.txt", false}));

// ---- Stepping through a UTF-8 name ------------------------------------------

TEST(NameCharAt, GivesCodePointBytesAndWidth) {
  struct Step {
    std::string Text;
    uint32_t CodePoint;
    uint8_t Bytes, Width;
  };
  const Step steps[] = {
      {"A", 'A', 1, 1},          {"\x01", 1, 1, 1},           {"ü", 0xFC, 2, 1},
      {"Ω", 0x3A9, 2, 1},        {"€", 0x20AC, 3, 1},         {"日", 0x65E5, 3, 2},
      {"ｶ", 0xFF76, 3, 1},       {"Ａ", 0xFF21, 3, 2},        {"\U00020000", 0x20000, 4, 2},
      {"üx", 0xFC, 2, 1},        {"日本", 0x65E5, 3, 2},
  };
  for (const Step& s : steps) {
    const NameChar ch = NameCharAt(Bytes(s.Text), uint32_t(s.Text.size()));
    EXPECT_EQ(ch.CodePoint, s.CodePoint) << s.Text;
    EXPECT_EQ(ch.Bytes, s.Bytes) << s.Text;
    EXPECT_EQ(ch.Width, s.Width) << s.Text;
  }
}

TEST(NameCharAt, RefusesWithAllFieldsZero) {
  for (const std::string s : {"\xC3", "\x82", "\xCC\x81", "\xE2\x80\x8D", "\xED\xA0\x80", "\xF0\x9F\x8E\x89"}) {
    const NameChar ch = NameCharAt(Bytes(s), uint32_t(s.size()));
    EXPECT_EQ(ch.Bytes, 0) << s;
    EXPECT_EQ(ch.Width, 0) << s;
    EXPECT_EQ(ch.CodePoint, 0u) << s;
  }
}

// The length given is the end: the bytes behind it are never read, and a
// character reaching past it is none. Each text sits in a buffer of its own
// exact size, so that a read past the end shows in the sanitizer build.
TEST(NameCharAt, ReadsNothingPastTheLength) {
  for (const std::string s : {"ü", "日", "\U00020000"}) {
    for (uint32_t length = 1; length <= s.size(); ++length) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
      std::copy(s.begin(), s.begin() + length, exact.get());
      const NameChar ch = NameCharAt(exact.get(), length);
      EXPECT_EQ(ch.Bytes, length == s.size() ? s.size() : 0) << s << " cut to " << length;
    }
  }
}

// Every code point, written as UTF-8, reads back as itself with its width
// when CharWidth accepts it, and as nothing when it does not.
TEST(NameCharAt, ReadsEveryCodePointAsCharWidthSays) {
  const std::vector<uint8_t>& widths = AllWidths();
  for (uint32_t c = 0; c < 0x110000; ++c) {
    const std::string s = Encode(c);
    const NameChar ch = NameCharAt(Bytes(s), uint32_t(s.size()));
    if (widths[c] != 0) {
      ASSERT_TRUE(ch.Bytes == s.size() && ch.Width == widths[c] && ch.CodePoint == c) << std::hex << "U+" << c;
    } else {
      ASSERT_EQ(ch.Bytes, 0) << std::hex << "U+" << c;
    }
  }
}

// ---- Widths ------------------------------------------------------------------

TEST(CharWidth, OfEachKindOfCharacter) {
  struct Width {
    uint32_t CodePoint;
    uint8_t Expected;
  };
  const Width widths[] = {
      {'A', 1},      {0x01, 1},     {0x7F, 1},     {0x80, 0},      {0x9F, 0},      {0xA0, 1},
      {0xAD, 0},     {0xE9, 1},     {0x301, 0},    {0x378, 0},     {0x3A9, 1},     {0x5D0, 1},
      {0x5B4, 0},    {0x93E, 0},    {0x1100, 2},   {0x1160, 0},    {0x11A8, 0},    {0x200B, 0},
      {0x200D, 0},   {0x202E, 0},   {0x2028, 0},   {0x2029, 0},    {0x2302, 1},    {0x2500, 1},
      {0x2600, 1},   {0x2615, 2},   {0x3000, 2},   {0x3042, 2},    {0x3164, 0},    {0x4E00, 2},
      {0x9FFF, 2},   {0xAC00, 2},   {0xD7A3, 2},   {0xD7A4, 0},    {0xD800, 0},    {0xDFFF, 0},
      {0xE000, 0},   {0xF8FF, 0},   {0xF900, 2},   {0xFDD0, 0},    {0xFE0F, 0},    {0xFEFF, 0},
      {0xFF21, 2},   {0xFF76, 1},   {0xFFA0, 0},   {0xFFFD, 1},    {0xFFFE, 0},    {0xFFFF, 0},
      {0x10000, 0},  {0x1F600, 0},  {0x20000, 2},  {0x2A6DF, 2},   {0x2FFFE, 0},   {0x3134A, 2},
      {0x3134B, 0},  {0xE0001, 0},  {0xE0100, 0},  {0xF0000, 0},   {0x10FFFF, 0},  {0x110000, 0},
      {0xFFFFFFFF, 0},
  };
  for (const Width& w : widths) EXPECT_EQ(CharWidth(w.CodePoint), w.Expected) << std::hex << "U+" << w.CodePoint;
}

// The terminal's own idea of the widths: glibc's wcwidth in the UTF-8
// locales there are. Where its data differs from the table's (another
// Unicode version, or glibc's own choices: it makes a few blocks of
// symbols wide), the widths differ; those are shown, not failed on. A character the table
// accepts that wcwidth calls zero-width or unprintable in every locale
// would break the screen's columns: that fails.
TEST(CharWidth, AgreesWithTheTerminalsWcwidth) {
  std::vector<locale_t> locales;
  for (const char* name : {"C.UTF-8", "en_US.UTF-8"})
    if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(0))) locales.push_back(l);
  if (locales.empty()) GTEST_SKIP() << "no UTF-8 locale";
  const locale_t before = uselocale(locale_t(0));

  const std::vector<uint8_t>& widths = AllWidths();
  uint32_t accepted = 0, differing = 0;
  std::ostringstream examples, broken;
  for (uint32_t c = 0x80; c < widths.size(); ++c) {
    if (widths[c] == 0) continue;
    ++accepted;
    bool printable = false, same = false;
    int seen = 0;
    for (locale_t l : locales) {
      uselocale(l);
      seen = wcwidth(wchar_t(c));
      printable |= seen > 0;
      same |= seen == widths[c];
    }
    if (!printable) broken << std::hex << " U+" << c;
    if (printable && !same && ++differing <= 20) examples << std::hex << " U+" << c << "=" << std::dec << seen;
  }
  uselocale(before);
  for (locale_t l : locales) freelocale(l);

  std::cout << accepted << " characters accepted; " << differing << " of another width for wcwidth"
            << (differing ? ":" + examples.str() : std::string()) << "\n";
  EXPECT_EQ(broken.str(), "") << "accepted, but zero-width or unprintable for wcwidth";
}

// ---- CP437 names on disk -------------------------------------------------------

std::string ToUtf8(const std::string& name, uint32_t outSize = 255 * 3) {
  std::string out(outSize, '\0');
  const uint32_t n = Cp437NameToUtf8(Bytes(name), uint32_t(name.size()), reinterpret_cast<uint8_t*>(&out[0]), outSize);
  return out.substr(0, n);
}

// Every upper byte becomes its glyph, as the screen shows it and as the
// system's own CP437 converter has it; the result is a UTF-8 name, one cell
// wide, so a file made from it keeps its name when it is archived again.
TEST(Cp437NameToUtf8, UpperHalfBecomesTheGlyphs) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const std::string utf8 = ToUtf8(std::string(1, char(byte)));
    uint8_t glyph[3];
    EXPECT_EQ(utf8, std::string(reinterpret_cast<char*>(glyph), Cp437ToUtf8(uint8_t(byte), glyph))) << byte;
    if (cd != iconv_t(-1)) {
      char in = char(byte), out[8];
      char* pin = &in;
      char* pout = out;
      size_t inLeft = 1, outLeft = sizeof out;
      ASSERT_NE(iconv(cd, &pin, &inLeft, &pout, &outLeft), size_t(-1));
      EXPECT_EQ(utf8, std::string(out, pout)) << byte;
    }
    ASSERT_TRUE(IsUtf8(utf8)) << byte;
    EXPECT_EQ(NameCharAt(Bytes(utf8), uint32_t(utf8.size())).Width, 1) << byte;
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
}

TEST(Cp437NameToUtf8, KeepsAsciiAsItIs) {
  std::string ascii;
  for (int byte = 1; byte < 0x80; ++byte) ascii += char(byte);
  EXPECT_EQ(ToUtf8(ascii), ascii);
  EXPECT_EQ(ToUtf8("caf\x82.txt"), "café.txt");
  EXPECT_EQ(ToUtf8("\xC9\xCD\xBB Stra\xE1" "e"), "╔═╗ Straße");
}

// 0 when the UTF-8 form does not fit, and never a byte written past outSize.
TEST(Cp437NameToUtf8, RefusesWhatDoesNotFit) {
  const std::string boxes(85, char(0xCD));  // 85 three-byte characters: 255 bytes
  for (uint32_t outSize : {255u, 254u, 256u}) {
    std::vector<uint8_t> out(outSize + 4, 0xEE);
    const uint32_t n = Cp437NameToUtf8(Bytes(boxes), uint32_t(boxes.size()), out.data(), outSize);
    EXPECT_EQ(n, outSize >= 255 ? 255u : 0u) << outSize;
    for (uint32_t i = outSize; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written at " << i;
  }
  EXPECT_EQ(ToUtf8("ab\x82", 3), "");
  EXPECT_EQ(ToUtf8("ab\x82", 4), "ab\xC3\xA9");
}

// ---- Typed keys -----------------------------------------------------------------

TEST(Utf8KeyToCp437, GivesTheByteOfEveryCp437Character) {
  for (int byte = 0x80; byte < 0x100; ++byte) EXPECT_EQ(Utf8KeyToCp437(Cp437Glyph(uint8_t(byte))), byte) << byte;
  for (uint32_t c = 0; c < 0x80; ++c) EXPECT_EQ(Utf8KeyToCp437(c), c);
}

// Nothing else maps: no other character, and no pictograph of a control
// byte, which would arrive as that control key ('←' as ESC).
TEST(Utf8KeyToCp437, GivesNoneForEveryOtherCharacter) {
  for (uint32_t c = 0x80; c < 0x110000; ++c) {
    const uint8_t byte = Utf8KeyToCp437(c);
    if (byte != 0) {
      ASSERT_TRUE(byte >= 0x80 && Cp437Glyph(byte) == c) << std::hex << "U+" << c;
    }
  }
  EXPECT_EQ(Utf8KeyToCp437(0x2190), 0);  // the glyph of 0x1B
  EXPECT_EQ(Utf8KeyToCp437(0x263A), 0);  // of 0x01
  EXPECT_EQ(Utf8KeyToCp437(0x2302), 0);  // of 0x7F
  EXPECT_EQ(Utf8KeyToCp437(0x20AC), 0);  // the euro sign: not in CP437
  EXPECT_EQ(Utf8KeyToCp437(0xFFFFFFFF), 0);
}

}  // namespace
