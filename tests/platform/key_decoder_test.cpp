/*
 * Feeds terminal input to the key decoder byte by byte and compares the keys it queues with those
 * expected. Both Decode helpers feed first and drain afterwards; the one that takes a decoder
 * keeps its state between calls, so a test can split a sequence or hold back the timeout, while
 * the other starts from a freshly reset one. A plain key is one value, an extended key two: 0 and
 * then its code. The table covers single inputs, the tests after it waiting, cursor reports and
 * queue capacity.
 */
#include "platform/portable/key_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<int>;

// Feeds the bytes, then (when asked) lets the short wait run out.
Keys Decode(KeyDecoder* d, const std::string& bytes, bool timeout = true) {
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative; the cast keeps it at 195.
  for (char c : bytes) KeyDecoderFeed(d, uint8_t(c));
  // Settles what is still pending: a lone ESC becomes key 27, while the unfinished ESC [ 1 ; 5
  // gives no key.
  if (timeout) KeyDecoderTimeout(d);
  Keys keys;
  for (uint8_t k; KeyDecoderNext(d, &k);) keys.push_back(k);
  return keys;
}

Keys Decode(const std::string& bytes) {
  KeyDecoder d;
  KeyDecoderReset(&d);
  return Decode(&d, bytes);
}

struct Case {
  const char* Name;
  std::string Bytes;
  Keys Expected;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, GivesPcKeys) {
  EXPECT_EQ(Decode(GetParam().Bytes), GetParam().Expected) << GetParam().Name;
}

// A hex escape takes in every hex digit after it, so a literal is split where one follows: "\x1b"
// "1" is ESC and then 1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoderTable,
    ::testing::Values(
        Case{"plain bytes pass", "a\r\x03\x7f", {'a', 13, 3, 127}},
        // A UTF-8 character is one key: its CP437 byte, or none.
        Case{"UTF-8 with a CP437 byte", "\xc3\xa4x\xc3\x9f\xc3\xa9", {0x84, 'x', 0xE1, 0x82}},
        Case{"UTF-8 box drawing, three bytes", "\xe2\x94\x9c", {0xC3}},
        Case{"UTF-8 without a CP437 byte is dropped", "\xe6\x97\xa5y\xf0\x9f\x98\x80n\xce\xb2", {'y', 'n'}},
        Case{"UTF-8 pictographs are no control keys", "\xe2\x98\xba\xe2\x86\x90" "a", {'a'}},
        Case{"stray and cut-short UTF-8 bytes are dropped", "\x80\xbf\xc3y\xe2\x94n\xff\xc0\xa4", {'y', 'n'}},
        Case{"overlong and surrogate forms are dropped", "\xe0\x83\xa4\xed\xa0\x80" "a", {'a'}},
        Case{"UTF-8 cut short at the end of the input", "a\xc3", {'a'}},
        Case{"ESC then a UTF-8 character", "\x1b\xc3\xa4", {27, 0x84}},
        Case{"lone ESC", "\x1b", {27}},
        Case{"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
        Case{"SS3 arrows", "\x1bOA\x1bOD", {0, 0x48, 0, 0x4B}},
        Case{"modified arrow", "\x1b[1;5A", {0, 0x48}},
        Case{"Home End letters", "\x1b[H\x1b[F\x1bOH\x1bOF", {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
        Case{"tilde keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
             {0, 0x47, 0, 0x52, 0, 0x53, 0, 0x4F, 0, 0x49, 0, 0x51, 0, 0x47, 0, 0x4F}},
        Case{"modified tilde", "\x1b[5;3~\x1b[3;2~", {0, 0x49, 0, 0x53}},
        Case{"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E}},
        Case{"F1 with modifier", "\x1b[1;2P\x1bO5Q", {0, 0x3B, 0, 0x3C}},
        Case{"F1-F5 tilde", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
             {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E, 0, 0x3F}},
        Case{"F6-F12", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
             {0, 0x40, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0, 0x85, 0, 0x86}},
        Case{"Linux console F1-F5", "\x1b[[A\x1b[[E", {0, 0x3B, 0, 0x3F}},
        Case{"Alt letters and digits", "\x1bx\x1bY\x1b" "1\x1b" "0", {0, 0x2D, 0, 0x15, 0, 0x78, 0, 0x81}},
        Case{"unknown sequences dropped", "\x1b[99~a\x1b[?1;2c\x1b[200~b\x1bOz\x1b[1;5Xc\x1b#d",
             {'a', 'b', 'c', 'd'}},
        Case{"ESC ESC", "\x1b\x1b", {27, 27}},
        Case{"ESC then control byte", "\x1b\r", {27, 13}},
        Case{"control byte breaks a sequence off", "\x1b[1\x03", {3}},
        Case{"ESC inside a sequence starts anew", "\x1b[1\x1b[B", {0, 0x50}},
        Case{"cut short at the timeout", "\x1b[1;5", {}},
        Case{"report not awaited is no key", "\x1b[12;40R", {}}),
    [](const auto& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, and must differ: "F1-F5 tilde"
      // becomes F1_F5_tilde.
      for (const char* p = info.param.Name; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
      return name;
    });

TEST(KeyDecoder, EscWaitsForTheTimeoutOrTheRestOfASequence) {
  KeyDecoder d;
  KeyDecoderReset(&d);
  EXPECT_EQ(Decode(&d, "\x1b", false), Keys{});
  EXPECT_TRUE(KeyDecoderInSequence(&d));
  EXPECT_EQ(Decode(&d, "[", false), Keys{});  // still open: the rest may come
  EXPECT_EQ(Decode(&d, "A", false), (Keys{0, 0x48}));
  EXPECT_FALSE(KeyDecoderInSequence(&d));
  EXPECT_EQ(Decode(&d, "\x1b", false), Keys{});
  KeyDecoderTimeout(&d);
  // Decode without bytes or timeout only drains, so this 27 was queued by the timeout above.
  EXPECT_EQ(Decode(&d, "", false), Keys{27});
  KeyDecoderTimeout(&d);  // nothing pending: no key
  EXPECT_EQ(Decode(&d, "", false), Keys{});
}

TEST(KeyDecoder, CursorReportIsTakenOutAndKeysAroundItStay) {
  KeyDecoder d;
  KeyDecoderReset(&d);
  // Has to come before the bytes: a report not awaited is dropped, as the table's last case shows.
  KeyDecoderExpectReport(&d);
  int row = 0, column = 0;
  EXPECT_FALSE(KeyDecoderTakeReport(&d, &row, &column));
  // The last ESC stays pending, as no timeout runs: it is the 27 that comes out first below, once
  // another ESC follows it.
  EXPECT_EQ(Decode(&d, "y\x1b[A\x1b[17;42Rn\x1b", false), (Keys{'y', 0, 0x48, 'n'}));
  ASSERT_TRUE(KeyDecoderTakeReport(&d, &row, &column));
  EXPECT_EQ(row, 17);
  EXPECT_EQ(column, 42);
  EXPECT_FALSE(KeyDecoderTakeReport(&d, &row, &column));
  // Only one report was awaited: CSI 1;5R is Ctrl-F3 again.
  EXPECT_EQ(Decode(&d, "\x1b[1;5R"), (Keys{27, 0, 0x3D}));
}

TEST(KeyDecoder, QueueKeepsKeysInOrderUpToItsSize) {
  KeyDecoder d;
  KeyDecoderReset(&d);
  std::string many;
  Keys expected;
  for (int i = 0; i < KeyQueueSize; ++i) {
    many += char('a' + i % 26);
    expected.push_back('a' + i % 26);
  }
  // Fed directly, since Decode would drain the queue before its room could be checked.
  for (char c : many) KeyDecoderFeed(&d, uint8_t(c));
  EXPECT_EQ(KeyDecoderRoom(&d), 0);
  EXPECT_EQ(Decode(&d, "", false), expected);
  EXPECT_EQ(KeyDecoderRoom(&d), KeyQueueSize);
}

}  // namespace
