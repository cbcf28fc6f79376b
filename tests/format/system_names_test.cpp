// SystemsRefusingName: which systems cannot hold a safe entry name as it
// is stored. Windows refuses its device names (in any case, alone, before an
// extension or before trailing blanks), a dot or blank at the end, and
// < > " | ? * and the bytes 1..31; Linux refuses none of them.
#include <gtest/gtest.h>

#include <string>

#include "format/names.h"

namespace {

uint8_t Refusing(const std::string& name) { return SystemsRefusingName(name.data(), uint32_t(name.size())); }

TEST(SystemsRefusingName, WindowsNamesAndTheirNeighbours) {
  struct Case {
    std::string name;
    bool windowsRefuses;
  } cases[] = {
      // Device names, in any case, alone or with any extension or blanks.
      {"CON", true}, {"con", true}, {"Con.txt", true}, {"CON .txt", true}, {"con  ", true}, {"PRN", true},
      {"aux.c", true}, {"NUL", true}, {"nul.tar.gz", true}, {"COM1", true}, {"com9.log", true}, {"LPT1", true},
      {"LPT9.log", true}, {"lpt5.", true},
      // Their neighbours are ordinary names.
      {"COM0", false}, {"COM10", false}, {"LPT0.txt", false}, {"CONX", false}, {"CONX.txt", false},
      {"CONSOLE.log", false}, {"xCON", false}, {"CO", false}, {" CON", false}, {"AUX-1", false},
      {"COMa", false},
      // A dot or a blank at the end, which Windows would drop.
      {"a.", true}, {"a ", true}, {"report.txt.", true}, {"...", true}, {".hidden", false}, {"a b", false},
      // Characters Windows does not allow, and the control bytes.
      {"a<b", true}, {"a>b", true}, {"say \"hi\"", true}, {"a|b", true}, {"why?", true}, {"*.txt", true},
      {"a\x01" "b", true}, {"\x1F" "x", true}, {"tab\there", true}, {"a\x7F" "b", false},
      // Ordinary names: ASCII, UTF-8, CP437.
      {"readme.txt", false}, {"Makefile", false}, {"x", false}, {"a-b_c+d=e,f;g[h]i{j}k'l!m@n#o$p%q^r&s~t`u", false},
      {"Gr\u00FC\u00DFe.txt", false}, {"\u65E5\u672C\u8A9E", false}, {"caf\x82.txt", false}, {"\xFF\xFE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    const uint8_t systems = Refusing(c.name);
    EXPECT_EQ(systems, c.windowsRefuses ? NameSystemWindows : 0);
    EXPECT_EQ(systems & NameSystemPosix, 0);
  }
}

// Only `length` bytes are the name: what follows them is not looked at.
TEST(SystemsRefusingName, LooksAtTheGivenBytesOnly) {
  const std::string held = "CON.txt? ";
  EXPECT_EQ(SystemsRefusingName(held.data(), 3), NameSystemWindows);  // "CON"
  EXPECT_EQ(SystemsRefusingName(held.data(), 2), 0);                  // "CO"
  EXPECT_EQ(SystemsRefusingName(held.data(), 7), NameSystemWindows);  // "CON.txt"
  const std::string plain = "ab*.";
  EXPECT_EQ(SystemsRefusingName(plain.data(), 2), 0);
  EXPECT_EQ(SystemsRefusingName(plain.data(), 0), 0);
  static_assert(SystemsRefusingName("NUL", 3) == NameSystemWindows && SystemsRefusingName("NULL", 4) == 0,
                "usable at compile time");
}

}  // namespace
