// IdentifyStub on small headers of each kind (an MZ file without a PE
// header is a DOS program) and on bytes that only look like one;
// ReadArchiveInfo on the bytes ahead of the container alone.
#include "archive/stub_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/container_writer.h"
#include "test_folder.h"

namespace qrx {
namespace {

using Bytes = std::vector<uint8_t>;

// The first 64 bytes of an ELF file: class, byte order and type as given.
Bytes Elf(uint8_t elfClass, uint8_t order, uint16_t type) {
  Bytes b(64, 0);
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = elfClass, b[5] = order, b[6] = 1;
  b[16] = uint8_t(order == 1 ? type : type >> 8);
  b[17] = uint8_t(order == 1 ? type >> 8 : type);
  return b;
}

// `size` bytes of an MZ header whose offset at 0x3C is `peAt`, with
// "PE\0\0" written there when it fits and `signature` is set.
Bytes Mz(size_t size, uint32_t peAt, bool signature = true) {
  Bytes b(size, 0);
  b[0] = 'M', b[1] = 'Z';
  for (int k = 0; k < 4; ++k) b[0x3C + size_t(k)] = uint8_t(peAt >> (8 * k));
  if (signature && uint64_t(peAt) + 4 <= size) b[peAt] = 'P', b[peAt + 1] = 'E';
  return b;
}

TEST(IdentifyStub, TellsEachKindFromItsHeader) {
  Bytes truncatedElf = Elf(2, 1, 2);
  truncatedElf.resize(17);  // the type's second byte missing
  Bytes mzWithText = Mz(0x80, 0x40, false);
  const std::string peText = "PE!!";
  std::copy(peText.begin(), peText.end(), mzWithText.begin() + 0x40);
  // A DOS program's header ends at 0x1C and its code may follow at once:
  // the bytes at 0x3C are code, here an offset far past the end.
  const Bytes mzHeader = Mz(0x80, 0, false);
  Bytes dosCode = mzHeader;
  for (size_t i = 0x1C; i < dosCode.size(); ++i) dosCode[i] = uint8_t(0xC0 + i);
  Bytes garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
  struct Case {
    const char* what;
    Bytes head;
    StubKind kind;
  } cases[] = {
      {"empty", {}, StubKind::None},
      {"ELF, 64-bit little-endian executable", Elf(2, 1, 2), StubKind::Linux},
      {"ELF, 64-bit position-independent", Elf(2, 1, 3), StubKind::Linux},
      {"ELF, 32-bit big-endian executable", Elf(1, 2, 2), StubKind::Linux},
      {"ELF object file", Elf(2, 1, 1), StubKind::Unknown},
      {"ELF core dump", Elf(2, 1, 4), StubKind::Unknown},
      {"ELF type 2 in the other byte order", Elf(2, 2, 0x0200), StubKind::Unknown},
      {"ELF of no known class", Elf(3, 1, 2), StubKind::Unknown},
      {"ELF cut short", truncatedElf, StubKind::Unknown},
      {"MZ with a PE header", Mz(0x80, 0x40), StubKind::Windows},
      {"MZ with the PE header in its last four bytes", Mz(0x200, 0x1FC), StubKind::Windows},
      {"MZ without a PE header", Mz(0x80, 0x40, false), StubKind::Dos},
      {"MZ with other bytes where the PE header would be", mzWithText, StubKind::Dos},
      {"MZ whose PE header would lie one byte behind the head", Mz(0x200, 0x1FD), StubKind::Dos},
      {"MZ whose PE offset is far past the end", Mz(0x80, 0xFFFFFFFEu), StubKind::Dos},
      {"MZ of code where the PE offset would be", dosCode, StubKind::Dos},
      {"MZ header alone, ending before the PE offset", Bytes(mzHeader.begin(), mzHeader.begin() + 0x1C), StubKind::Dos},
      {"MZ header one byte short", Bytes(mzHeader.begin(), mzHeader.begin() + 0x1B), StubKind::Unknown},
      {"MZ cut short before the PE offset", Bytes{'M', 'Z', 0x90, 0}, StubKind::Unknown},
      {"ZM, the bytes swapped", [] { Bytes b = Mz(0x80, 0x40, false); b[0] = 'Z', b[1] = 'M'; return b; }(),
       StubKind::Unknown},
      {"PE header without MZ", [] { Bytes b = Mz(0x80, 0x40); b[0] = 'Z'; return b; }(), StubKind::Unknown},
      {"one byte", Bytes{0x7F}, StubKind::Unknown},
      {"garbage", garbage, StubKind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StubKindName(IdentifyStub(c.head)), std::string(StubKindName(c.kind)));
  }
}

class StubAheadTest : public testing::TestFolder {};

// Only the bytes ahead of the container count: a bare container has no
// stub whatever it holds, and the container's offset ends the head.
TEST_F(StubAheadTest, ReadArchiveInfoLooksAheadOfTheContainerOnly) {
  const Bytes container = BuildLiteralContainer({{"a", {'a'}}});
  auto file = [&](const std::string& name, Bytes stub) {
    stub.insert(stub.end(), container.begin(), container.end());
    return Write(name, std::string(stub.begin(), stub.end()));
  };
  EXPECT_EQ(ReadArchiveInfo(file("bare", {}), std::nullopt).stub, StubKind::None);
  EXPECT_EQ(ReadArchiveInfo(file("elf", Elf(2, 1, 2)), 64u).stub, StubKind::Linux);
  EXPECT_EQ(ReadArchiveInfo(file("pe", Mz(0x80, 0x40)), 0x80u).stub, StubKind::Windows);
  EXPECT_EQ(ReadArchiveInfo(file("mz", Mz(0x80, 0x40, false)), 0x80u).stub, StubKind::Dos);
  // Ahead of an offset of 0x40 the PE header at 0x40 is not there: what is
  // left is an MZ header alone, a DOS program's.
  const std::string pe = file("pe2", Mz(0x80, 0x40));
  EXPECT_EQ(StubAhead(pe, 0x80), StubKind::Windows);
  EXPECT_EQ(StubAhead(pe, 0x40), StubKind::Dos);
  EXPECT_EQ(StubAhead(pe, 0x1B), StubKind::Unknown);
  EXPECT_EQ(StubAhead(pe, 0), StubKind::None);
  EXPECT_THROW(StubAhead(dir_ / "absent", 10), ArchiveError);
}

}  // namespace
}  // namespace qrx
