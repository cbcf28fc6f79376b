// The names the extractor refuses, with the reasons qrx create gives; the
// names a stub's system cannot hold, with its warnings; and how names are
// shown.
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
