// DOS's rule of the names it cannot hold (format/names.h) and the CP437
// form a DOS stub creates a name under (format/name_text.h).
#include <gtest/gtest.h>

#include <string>

#include "format/name_text.h"
#include "format/names.h"

namespace {

bool DosRefuses(const std::string& name) {
  return SystemsRefusingName(name.data(), uint32_t(name.size()), NameSystemDos) != 0;
}

TEST(DosNameRule, KeepsTheNamesDosKeepsAsTheyAre) {
  for (const std::string name :
       {"a", "README", "readme.txt", "12345678.123", "X.Y", "A-1_B~2.$$$", "caf\x82.txt", "{ok}!#%.&'(", "CONFIG.SYS",
        "CONS", "CO", "COM5", "LPT4.TXT", "COM10", "NULL.TXT", "AUXILIAR", "CLOCK", "XCON"})
    EXPECT_FALSE(DosRefuses(name)) << name;
}

TEST(DosNameRule, RefusesWhatDosWouldCutChangeOrOpenAsADevice) {
  for (const std::string name : {
           "123456789",      // a stem of nine
           "name.html",      // an extension of four
           "two.dots.txt",   // a second dot
           ".profile",       // no stem
           "trailing.",      // a dot at the end, which DOS drops
           "with blank",     // a blank
           "tab\tx",         // a control byte
           "del\x7f",        // DEL
           "a+b", "a,b", "a;b", "a=b", "a[b", "a]b", "a|b", "a<b", "a>b", "a\"b", "a*b", "a?b",
           "con", "CON.TXT", "prn", "aux.c", "nul", "Nul.Dat", "com1", "COM4.X", "lpt1", "lpt3.doc", "clock$",
           "CLOCK$.A",
       })
    EXPECT_TRUE(DosRefuses(std::string(name))) << name;
}

// The Windows rule is not DOS's: each system's bit stands for its own
// rule, and DOS is looked at only when it is asked for.
TEST(DosNameRule, SystemsKeepTheirOwnBits) {
  struct Case {
    std::string name;
    uint8_t refusing;
  };
  const Case cases[] = {
      {"readme.txt", 0},
      {"a long name.txt", NameSystemDos},
      {"com9", NameSystemWindows},  // a device on Windows only
      {"clock$", NameSystemDos},    // a device on DOS only
      {"con.txt", NameSystemDos | NameSystemWindows},
      {"x?", NameSystemDos | NameSystemWindows},
  };
  const uint8_t all = NameSystemPosix | NameSystemWindows | NameSystemDos;
  for (const Case& c : cases) {
    EXPECT_EQ(SystemsRefusingName(c.name.data(), uint32_t(c.name.size()), all), c.refusing) << c.name;
    EXPECT_EQ(SystemsRefusingName(c.name.data(), uint32_t(c.name.size())), c.refusing & NameSystemWindows) << c.name;
  }
}

// A path is refused where any of its components is: each must be 8.3.
TEST(DosNameRule, PathsComponentByComponent) {
  for (const std::string name : {"SRC/MAIN.C", "a/b/c/d.txt", "DOCS/README"}) EXPECT_FALSE(DosRefuses(name)) << name;
  for (const std::string name : {"sourcefiles/main.c", "SRC/main.html", "con/x", "a/nul.txt", "a.b.c/d", "a/b c"})
    EXPECT_TRUE(DosRefuses(name)) << name;
}

std::string ToCp437(const std::string& name) {
  std::string out(name.size(), '\0');
  const uint32_t n = NameToCp437(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()),
                                 reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

TEST(NameToCp437, GivesTheBytesDosHolds) {
  struct Case {
    std::string name, cp437;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},              // ASCII is both
      {"caf\x82.txt", "caf\x82.txt"},          // a CP437 name as it is stored
      {"\xff\xfe\x80", "\xff\xfe\x80"},        // not UTF-8: CP437, every byte kept
      {"café.txt", "caf\x82.txt"},             // UTF-8: the CP437 byte of each character
      {"ßüÑ.½", "\xe1\x81\xa5.\xab"},
      {"日本.txt", ""},                        // a character CP437 lacks: no form
      {"a€", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToCp437(c.name), c.cp437) << c.name;
}

}  // namespace
