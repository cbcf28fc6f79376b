// The names the extractor refuses, with the reasons qrx create gives; the
// names a stub's system cannot hold (Windows by default, DOS when asked),
// with its warnings; and how names are shown.
#include "archive/names.h"

#include <gtest/gtest.h>

namespace qrx {
namespace {

TEST(Names, NameProblemRefusesWhatTheExtractorWouldNotCreate) {
  const std::string notAName = "is not a file name the extractor can create";
  const std::string tooLong = "has a name longer than 255 bytes";
  const std::string listFile = "has the name of the extractor's own entry list file";
  const std::string badByte = "has a name with '\\', ':' or a line feed, which the extractor would not create";
  struct Case {
    std::string name;
    std::optional<std::string> problem;
  } cases[] = {
      {"", notAName},
      {".", notAName},
      {"..", notAName},
      {"...", std::nullopt},
      {".hidden", std::nullopt},
      {std::string(255, 'n'), std::nullopt},
      {std::string(256, 'n'), tooLong},
      {std::string(256, ':'), tooLong},  // the length is told first
      {"qrx3tmp.$$$", listFile},
      {"QRX3TMP.$$$", listFile},
      {"Qrx3Tmp.$$$", listFile},
      {"qrx3tmp.$$", std::nullopt},
      {"qrx3tmp.$$$.txt", std::nullopt},
      {"a\\b", badByte},
      {"c:", badByte},
      {"line\nfeed", badByte},
      {std::string("nul\0byte", 8), badByte},
      {"tab\there", std::nullopt},  // other control bytes are stored as they are
      {"carriage\rreturn", std::nullopt},
      {"With blanks.doc", std::nullopt},
      {"\xC3\xA9t\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    EXPECT_EQ(NameProblem(c.name), c.problem);
  }
}

// The warning for a name the Windows stub will not create, with the
// reason in words, shown as every name is shown; none for a name every stub
// creates. A device name is told as one even when it also ends in a dot.
TEST(Names, StubNameWarningSaysWhichStubWillNotCreateTheNameAndWhy) {
  const std::string will = "; the Windows stub will not create it";
  const std::string notAllowed = ", which Windows does not allow in a file name" + will;
  struct Case {
    std::string name;
    std::optional<std::string> warning;
  } cases[] = {
      {"CON.txt", "'CON.txt' is a device name on Windows" + will},
      {"lpt1", "'lpt1' is a device name on Windows" + will},
      {"Nul .tar.gz", "'Nul .tar.gz' is a device name on Windows" + will},
      {"aux.", "'aux.' is a device name on Windows" + will},
      {"notes.", "'notes.' ends in a dot, which Windows would drop" + will},
      {"notes ", "'notes ' ends in a blank, which Windows would drop" + will},
      {"a<b", "'a<b' holds '<'" + notAllowed},
      {"a>b", "'a>b' holds '>'" + notAllowed},
      {"say \"hi\"", "'say \"hi\"' holds '\"'" + notAllowed},
      {"a|b", "'a|b' holds '|'" + notAllowed},
      {"why?", "'why?' holds '?'" + notAllowed},
      {"*.txt", "'*.txt' holds '*'" + notAllowed},
      {"tab\there", "'tab?here' holds the control byte 0x09" + notAllowed},
      {"x\x1F*", "'x?*' holds the control byte 0x1F" + notAllowed},  // the first reason in the name
      {"caf\x82?", "'caf\u00E9?' holds '?'" + notAllowed},
      {"COM10", std::nullopt},
      {"CONX.txt", std::nullopt},
      {"del\x7F", std::nullopt},
      {"Gr\u00FC\u00DFe.txt", std::nullopt},
      {"readme.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    EXPECT_EQ(StubNameWarning(c.name), c.warning);
  }
}

// Asked about DOS alone, the warning for a name the DOS stub will not
// create: a device name (told as one whatever else is wrong with it), or a
// name that is not an 8.3 name DOS keeps as it is; none for an 8.3 name,
// nor for the Windows device names DOS does not have.
TEST(Names, StubNameWarningForDosSaysWhyTheDosStubWillNotCreateTheName) {
  const std::string will = "; the DOS stub will not create it";
  const std::string device = " is a device name on DOS" + will;
  const std::string not83 = " is not an 8.3 name DOS keeps as it is" + will;
  struct Case {
    std::string name;
    std::optional<std::string> warning;
  } cases[] = {
      {"CON", "'CON'" + device},
      {"nul.txt", "'nul.txt'" + device},
      {"Com4.doc", "'Com4.doc'" + device},
      {"LPT3", "'LPT3'" + device},
      {"clock$", "'clock$'" + device},
      {"aux.text", "'aux.text'" + device},  // not 8.3 either
      {"prn.", "'prn.'" + device},
      {"longername.txt", "'longername.txt'" + not83},
      {"notes.text", "'notes.text'" + not83},
      {"notes.", "'notes.'" + not83},
      {".profile", "'.profile'" + not83},
      {"a.b.c", "'a.b.c'" + not83},
      {"two words", "'two words'" + not83},
      {"a+b.txt", "'a+b.txt'" + not83},
      {"why?", "'why?'" + not83},
      {"tab\there", "'tab?here'" + not83},
      {"COM5", std::nullopt},  // a device on Windows alone
      {"LPT4.TXT", std::nullopt},
      {"CONX.TXT", std::nullopt},
      {"README.TXT", std::nullopt},
      {"readme.txt", std::nullopt},
      {"A-1_B~2.$$$", std::nullopt},
      {"12345678.123", std::nullopt},
      {"caf\x82.txt", std::nullopt},  // a CP437 byte is a DOS name's byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    EXPECT_EQ(StubNameWarning(c.name, NameSystemDos), c.warning);
  }
}

// The systems asked about decide the warnings: by default Linux and
// Windows, never DOS, whose rule would warn of every long name; asked
// about Windows and DOS, one warning gives each refusing system's reason.
TEST(Names, StubNameWarningSpeaksOfTheSystemsAskedAbout) {
  const uint8_t linuxAlone = NameSystemPosix, windowsAndDos = NameSystemWindows | NameSystemDos;
  struct Case {
    std::string name;
    uint8_t systems;
    std::optional<std::string> warning;
  } cases[] = {
      {"longername.txt", NameSystemPosix | NameSystemWindows, std::nullopt},
      {"longername.txt", windowsAndDos,
       "'longername.txt' is not an 8.3 name DOS keeps as it is; the DOS stub will not create it"},
      {"COM5", NameSystemDos, std::nullopt},
      {"COM5", windowsAndDos, "'COM5' is a device name on Windows; the Windows stub will not create it"},
      {"nul.txt", windowsAndDos,
       "'nul.txt' is a device name on Windows, and is a device name on DOS; "
       "the Windows and DOS stubs will not create it"},
      {"a<b", windowsAndDos,
       "'a<b' holds '<', which Windows does not allow in a file name, and is not an 8.3 name DOS keeps as it is; "
       "the Windows and DOS stubs will not create it"},
      {"CON.txt", linuxAlone, std::nullopt},
      {"CON.txt", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.systems));
    EXPECT_EQ(StubNameWarning(c.name, c.systems), c.warning);
  }
}

// A path is refused for its length as a whole, else for its first bad
// component, with that component's reason; a path of one component is a
// name.
TEST(Names, PathProblemJudgesTheLengthThenEachComponent) {
  const std::string notAName = "is not a file name the extractor can create";
  const std::string badByte = "has a name with '\\', ':' or a line feed, which the extractor would not create";
  struct Case {
    std::string path;
    std::optional<std::string> problem;
  } cases[] = {
      {"docs/sub/a.txt", std::nullopt},
      {"a/" + std::string(253, 'n'), std::nullopt},
      {"a/" + std::string(254, 'n'), "has a path longer than 255 bytes"},
      {"a:b/" + std::string(254, 'n'), "has a path longer than 255 bytes"},  // the length is told first
      {std::string(256, 'n'), "has a name longer than 255 bytes"},
      {"docs/a:b", badByte},
      {"a\\b/c", badByte},
      {"docs//a", notAName},
      {"docs/./a", notAName},
      {"docs/..", notAName},
      {"/docs", notAName},
      {"docs/", notAName},
      {"sub/qrx3tmp.$$$", "has the name of the extractor's own entry list file"},
      {"CON/x.", std::nullopt},  // Windows refuses it; the extractor does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathProblem(c.path), c.problem);
  }
}

// For a path, the warning names the first component a stub refuses when
// that is not the whole path.
TEST(Names, StubNameWarningForAPathNamesTheComponent) {
  const std::string will = "; the Windows stub will not create it";
  EXPECT_EQ(StubNameWarning("docs/CON.txt"), "'docs/CON.txt': 'CON.txt' is a device name on Windows" + will);
  EXPECT_EQ(StubNameWarning("aux/notes./x"), "'aux/notes./x': 'aux' is a device name on Windows" + will);
  EXPECT_EQ(StubNameWarning("a/notes./x"), "'a/notes./x': 'notes.' ends in a dot, which Windows would drop" + will);
  EXPECT_EQ(StubNameWarning("tab\there/x"),
            "'tab?here/x': 'tab?here' holds the control byte 0x09, which Windows does not allow in a file name" + will);
  EXPECT_EQ(StubNameWarning("docs/sub/readme.txt"), std::nullopt);
  EXPECT_EQ(StubNameWarning("COM10/CONX.txt"), std::nullopt);
  // DOS judges each component by its 8.3 rule.
  const std::string dos = "; the DOS stub will not create it";
  EXPECT_EQ(StubNameWarning("DOCS/longername/A.TXT", NameSystemDos),
            "'DOCS/longername/A.TXT': 'longername' is not an 8.3 name DOS keeps as it is" + dos);
  EXPECT_EQ(StubNameWarning("SRC/nul.c", NameSystemDos), "'SRC/nul.c': 'nul.c' is a device name on DOS" + dos);
  EXPECT_EQ(StubNameWarning("DOCS/SUB/README.TXT", NameSystemDos), std::nullopt);
}

TEST(Names, PrintableShowsNamesInUtf8WithControlBytesAsQuestionMarks) {
  EXPECT_EQ(Printable(std::string("a\nb\tc\x7F" "d\0e\x1F", 10)), "a?b?c?d?e?");
  // A CP437 name in UTF-8; a UTF-8 name as it is; never a C1 control.
  EXPECT_EQ(Printable("plain \x80\xFF name"), "plain \u00C7\u00A0 name");
  EXPECT_EQ(Printable("caf\x82\x9B.txt"), "caf\u00E9\u00A2.txt");
  EXPECT_EQ(Printable("Gr\u00FC\u00DFe\t.txt"), "Gr\u00FC\u00DFe?.txt");
  EXPECT_EQ(Printable("\u65E5\u672C.txt"), "\u65E5\u672C.txt");
  EXPECT_EQ(Printable("e\u0301.txt"), "e\u2560\u00FC.txt");  // a combining mark: the name is CP437
  EXPECT_EQ(Printable(""), "");
}

}  // namespace
}  // namespace qrx
