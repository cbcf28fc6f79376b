// The names the extractor refuses, with the reasons qrx create gives, and
// how names are shown.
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

TEST(Names, PrintableShowsControlBytesAsQuestionMarks) {
  EXPECT_EQ(Printable(std::string("a\nb\tc\x7F" "d\0e\x1F", 10)), "a?b?c?d?e?");
  EXPECT_EQ(Printable("plain \x80\xFF name"), "plain \x80\xFF name");
  EXPECT_EQ(Printable(""), "");
}

}  // namespace
}  // namespace qrx
