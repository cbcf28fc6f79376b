// The text-file reader and writer over the real Linux file services, in a
// temporary directory.
#include "platform/portable/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// Takes one TextFile through its states: TextAssign gives it a name, TextRewrite or TextReset
// opens it, lines and numbers pass through it, and TextClose ends it. The fixture assigns the
// shared `file` before each test and closes it while the temporary directory still exists. Tests
// fill the file through the writer or with raw bytes, reset it, and compare what the readers
// return. The calls report errors as numbers, 0 meaning success. A further ReadLine after the
// reads under test often shows where the reader was left.
const char ListName[] = "list.txt";

class TextFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    TextAssign(&file, ListName);
  }
  void TearDown() override {
    // Also runs after tests that have closed the file themselves; closing twice returns 0, as
    // ModesAndErrors checks.
    TextClose(&file);
    TempDirTest::TearDown();
  }

  void WriteLine(const std::string& s) {
    ASSERT_EQ(TextWriteLine(&file, reinterpret_cast<const uint8_t*>(s.data()), uint16_t(s.size())), 0);
  }
  void WriteInt(int32_t v) {
    // Room enough for the longest result, "-2147483648" with 11 characters. The string is built
    // from the returned length, so no terminator is needed.
    char digits[12];
    WriteLine(std::string(digits, FormatInt32(v, digits)));
  }
  void WriteUInt(uint32_t v) {
    char digits[12];
    WriteLine(std::string(digits, FormatUInt32(v, digits)));
  }
  std::string ReadLine(int expectedError = 0) {
    uint8_t text[256];
    // Not 0, so that a read which fails to set the length cannot pass for an empty line.
    uint8_t length = 99;
    EXPECT_EQ(TextReadLine(&file, text, &length), expectedError);
    return std::string(reinterpret_cast<const char*>(text), length);
  }
  // Opens raw bytes for reading.
  void ResetWith(const std::string& bytes) {
    WriteRaw(ListName, bytes);
    ASSERT_EQ(TextReset(&file), 0);
  }

  TextFile file;
};

// A DOS date in the upper 16 bits, with the time half zero. For 2044-02-29 the fields are 64 << 9,
// 2 << 5 and 29, together 0x805D, which sets the sign bit: dates from 2044 on are negative. The
// last shift is done unsigned because the value would not fit an int32_t.
int32_t PackedDate(int year, int month, int day) {
  return int32_t(uint32_t((year - 1980) << 9 | month << 5 | day) << 16);
}

TEST_F(TextFileTest, RecordsRoundTrip) {
  const std::string longName(300, 'm');
  struct Record {
    std::string Name;
    int32_t Size;
    uint32_t Crc;
    int32_t Time;
    uint32_t Attr;
  };
  // Extreme values of each field, names with a CR inside or blanks at the ends, and one name
  // longer than a read can return.
  const std::vector<Record> records = {
      {"", 0, 0, 0, 0},
      {"a\rb\r", 1, 0xFFFFFFFFu, PackedDate(2044, 2, 29), 0x20},
      {std::string(255, 'n'), 2147483647, 0xD458AA80u, int32_t(0xD458AA80u), 0x01},
      {longName, -2147483647 - 1, 0, PackedDate(1980, 1, 1), 0xFFFF},
      {" lead and trail blanks ", 12345, 1, PackedDate(2107, 12, 31) | 0xBF7D, 0x27},
  };
  ASSERT_EQ(TextRewrite(&file), 0);
  for (const Record& r : records) {
    WriteLine(r.Name);
    WriteInt(r.Size);
    WriteUInt(r.Crc);
    WriteInt(r.Time);
    WriteUInt(r.Attr);
  }
  ASSERT_EQ(TextReset(&file), 0);  // closes, so the lines reach the file
  // The third record holds the same 32 bits twice: written unsigned as Crc they are 3562580608,
  // written signed as Time they are -732386688.
  EXPECT_NE(ReadRaw(ListName).find("\r\n-732386688\r\n"), std::string::npos);
  for (const Record& r : records) {
    // A read returns at most 255 characters and drops the rest of the line. Of the 300 in
    // longName, 45 are lost, and the size after it must still be read correctly.
    EXPECT_EQ(ReadLine(), r.Name.substr(0, 255));
    int32_t size = 0, time = 0;
    uint32_t crc = 0, attr = 0;
    EXPECT_EQ(TextReadInt(&file, &size), 0);
    EXPECT_EQ(TextReadUInt(&file, &crc), 0);
    EXPECT_EQ(TextReadInt(&file, &time), 0);
    EXPECT_EQ(TextReadUInt(&file, &attr), 0);
    EXPECT_EQ(size, r.Size);
    EXPECT_EQ(crc, r.Crc);
    EXPECT_EQ(time, r.Time);
    EXPECT_EQ(attr, r.Attr);
  }
  EXPECT_LT(PackedDate(2044, 2, 29), 0);
  // The end of the file: an empty line without error, no number.
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(ReadLine(), "");
  int32_t v = 0;
  EXPECT_EQ(TextReadInt(&file, &v), 106);
}

TEST_F(TextFileTest, LinesAcrossBufferBoundaries) {
  ASSERT_EQ(TextRewrite(&file), 0);
  std::vector<std::string> lines;
  // Lengths step by 37 modulo 260, so line ends fall at shifting offsets. At i = 7 the line has
  // 259 characters and comes back as 255.
  for (int i = 0; i < 120; ++i) lines.push_back(std::string(size_t(i * 37 % 260), char('a' + i % 26)));
  for (const auto& line : lines) WriteLine(line);
  ASSERT_EQ(TextReset(&file), 0);
  for (const auto& line : lines) EXPECT_EQ(ReadLine(), line.substr(0, 255));
  EXPECT_EQ(ReadLine(), "");
}

TEST_F(TextFileTest, ReadLineEnds) {
  // LF ends a line and takes one CR before it along. In the case of 254 'a's, a CR and a 'b', the
  // CR is data and fills the 255th place, so the 'b' is cut off.
  const struct {
    std::string Bytes;
    std::vector<std::string> Lines;
  } cases[] = {
      {"abc\r\r\n", {"abc\r"}},                 // one CR dropped, not two
      {"abc\nlf only\n", {"abc", "lf only"}},
      {"x\ry", {"x\ry"}},                       // CR inside, no line end at all
      {"last\r", {"last\r"}},                   // a CR at the end of the file is no line end
      {std::string(254, 'a') + "\r\n", {std::string(254, 'a')}},
      {std::string(255, 'a') + "\r\nnext\r\n", {std::string(255, 'a'), "next"}},
      {std::string(256, 'a') + "\r\nnext\r\n", {std::string(255, 'a'), "next"}},
      {std::string(254, 'a') + "\rb\r\n", {std::string(254, 'a') + "\r"}},
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) {
    ResetWith(c.Bytes);
    for (const auto& line : c.Lines) EXPECT_EQ(ReadLine(), line) << "in " << c.Bytes.substr(0, 20);
    EXPECT_EQ(ReadLine(), "");
  }
}

struct NumberCase {
  std::string Bytes;
  bool Unsigned;
  int64_t Value;  // used when Error is 0
  int Error;
  // What ReadLine returns after the number: the rest of the number's line must be gone, even when
  // the number was refused. It is empty at the end of the file too.
  std::string NextLine;
};

TEST_F(TextFileTest, NumberReaders) {
  // Blanks, tabs and line ends before a number are skipped, and it stops at the first character
  // that is no digit: " \t\r\n \t+42xyz" gives 42. Out of range or without digits gives 106. The
  // unsigned reader accepts a plus but no minus, not even in "-0".
  const NumberCase cases[] = {
      {"2147483647\r\n", false, 2147483647, 0, ""},
      {"-2147483648\r\n", false, -2147483648LL, 0, ""},
      {"2147483648\r\nnext\r\n", false, 0, 106, "next"},
      {"-2147483649\r\n", false, 0, 106, ""},
      {"99999999999999999999\r\n", false, 0, 106, ""},
      {"", false, 0, 106, ""},
      {"\r\n\r\n", false, 0, 106, ""},
      {"abc\r\nnext\r\n", false, 0, 106, "next"},
      {"-\r\n", false, 0, 106, ""},
      {" \t\r\n \t+42xyz\r\nnext\r\n", false, 42, 0, "next"},
      {"12 34\r\nnext\r\n", false, 12, 0, "next"},
      {"-7", false, -7, 0, ""},
      {"007\nnext\n", false, 7, 0, "next"},
      {"4294967295\r\n", true, 4294967295LL, 0, ""},
      {"4294967296\r\n", true, 0, 106, ""},
      {"-1\r\n", true, 0, 106, ""},
      {"-0\r\n", true, 0, 106, ""},
      {"+5\r\nnext\r\n", true, 5, 0, "next"},
      {"", true, 0, 106, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    ResetWith(c.Bytes);
    int error;
    int64_t value;
    if (c.Unsigned) {
      uint32_t v = 0;
      error = TextReadUInt(&file, &v);
      value = v;
    } else {
      int32_t v = 0;
      error = TextReadInt(&file, &v);
      value = v;
    }
    EXPECT_EQ(error, c.Error);
    if (c.Error == 0) {
      EXPECT_EQ(value, c.Value);
    }
    EXPECT_EQ(ReadLine(), c.NextLine);
  }
}

// A file written and then reset is read back through the handle it was
// written with: all of what was written, from its first line, whatever has
// become of its name meanwhile (another run may have put its own file
// under it, or removed it).
TEST_F(TextFileTest, ResetReadsBackTheVeryFileWritten) {
  const struct {
    const char* What;
    // A plain function pointer, so the lambdas cannot capture; they can call WriteRaw because it
    // is static.
    void (*Meanwhile)();
  } cases[] = {
      {"the name left alone", [] {}},
      {"the name removed", [] { ASSERT_EQ(unlink(ListName), 0); }},
      {"another file put under the name",
       [] {
         // The unlink must come first: opening the existing name would truncate the very file the
         // handle still refers to, instead of creating a second one.
         ASSERT_EQ(unlink(ListName), 0);
         WriteRaw(ListName, "another list\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(TextRewrite(&file), 0);
    for (int i = 0; i < 300; ++i) WriteLine("line " + std::to_string(i));  // more than one buffer
    c.Meanwhile();
    ASSERT_EQ(TextReset(&file), 0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(ReadLine(), "line " + std::to_string(i));
    EXPECT_EQ(ReadLine(), "");  // the end
    ASSERT_EQ(TextClose(&file), 0);
    if (std::string(c.What) == "another file put under the name") {
      EXPECT_EQ(ReadRaw(ListName), "another list\r\n");  // left as it was
    }
  }
}

// The steps share one file and depend on their order. Reading or writing a closed file gives 103,
// reading one open for writing 104, and writing one open for reading 105.
TEST_F(TextFileTest, ModesAndErrors) {
  const uint8_t x = 'x';
  uint8_t text[256], length;
  int32_t v;
  EXPECT_EQ(TextWriteLine(&file, &x, 1), 103);
  EXPECT_EQ(TextReadLine(&file, text, &length), 103);
  EXPECT_EQ(TextClose(&file), 0);  // a closed file is left alone
  EXPECT_EQ(TextReset(&file), 2);  // no such file yet

  ASSERT_EQ(TextRewrite(&file), 0);
  EXPECT_EQ(TextReadLine(&file, text, &length), 104);
  EXPECT_EQ(TextReadInt(&file, &v), 104);
  WriteLine("kept");
  // Called while the file is still open for writing; "kept" must not survive it.
  ASSERT_EQ(TextRewrite(&file), 0);  // anew and empty
  WriteLine("only");
  ASSERT_EQ(TextClose(&file), 0);
  EXPECT_EQ(ReadRaw(ListName), "only\r\n");
  EXPECT_EQ(TextClose(&file), 0);

  ASSERT_EQ(TextReset(&file), 0);
  EXPECT_EQ(TextWriteLine(&file, &x, 1), 105);
  // The write refused with 105 has not disturbed the reading, which still starts at the first
  // line.
  EXPECT_EQ(ReadLine(), "only");

  TextFile unnamed;
  TextAssign(&unnamed, nullptr);
  EXPECT_EQ(TextRewrite(&unnamed), 102);
}

TEST(FormatNumbers, FewestDigits) {
  const struct {
    int32_t Value;
    const char* Text;
  } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}, {int32_t(0xD458AA80u), "-732386688"}};
  // Reused without clearing, so a returned length that is too long would bring in leftovers of an
  // earlier number.
  char out[12];
  for (const auto& c : cases) EXPECT_EQ(std::string(out, FormatInt32(c.Value, out)), c.Text);
  EXPECT_EQ(std::string(out, FormatUInt32(4294967295u, out)), "4294967295");
  EXPECT_EQ(std::string(out, FormatUInt32(0, out)), "0");
}

}  // namespace
