// LocateContainer on files whose ArchiveOffset records lie where the search
// reads its pieces: across a piece's end, twice, at the end of the first
// MiB and behind it. It accepts exactly what FindArchiveOffset accepts on
// the file's first MiB (the one copy of the mark, its value inside those
// bytes) when the value leads to a container's magic.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/container_writer.h"
#include "test_folder.h"

namespace qrx {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t SearchLimit = 1 << 20;  // the bytes the search looks at
constexpr size_t Piece = 64 * 1024;      // what it reads at a time
constexpr uint32_t ContainerAt = 64;

class LocateContainerTest : public testing::TestFolder {};

// The mark and the value, or the mark alone cut to `length` bytes.
Bytes Record(uint32_t value, size_t length = 0) {
  const std::span<const uint8_t> mark = ArchiveOffsetMark();
  Bytes b(mark.begin(), mark.end());
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(value >> (8 * k)));
  if (length != 0) b.resize(length);
  return b;
}

TEST_F(LocateContainerTest, AcceptsTheOneRecordOfTheFirstMiBWhereverThePiecesEnd) {
  const Bytes container = BuildLiteralContainer({{"a", {'a'}}});
  const size_t markSize = ArchiveOffsetMark().size();
  struct Placed {
    size_t at;
    Bytes bytes;
  };
  struct Case {
    const char* what;
    std::vector<Placed> records;
    size_t size;  // of the whole file, at least what the records need
    std::optional<uint32_t> found;
  } cases[] = {
      {"one record in the first piece", {{100, Record(ContainerAt)}}, 4096, ContainerAt},
      {"ending just before a piece ends", {{Piece - markSize - 4, Record(ContainerAt)}}, 2 * Piece, ContainerAt},
      {"its value across a piece's end", {{Piece - markSize - 2, Record(ContainerAt)}}, 2 * Piece, ContainerAt},
      {"the mark across a piece's end", {{Piece - 9, Record(ContainerAt)}}, 2 * Piece, ContainerAt},
      {"all but its first byte in the next piece", {{Piece - 1, Record(ContainerAt)}}, 2 * Piece, ContainerAt},
      {"starting a piece", {{Piece, Record(ContainerAt)}}, 2 * Piece, ContainerAt},
      {"a second record, far behind", {{100, Record(ContainerAt)}, {5 * Piece + 3, Record(ContainerAt)}},
       6 * Piece, std::nullopt},
      {"a second record across a piece's end", {{100, Record(ContainerAt)}, {3 * Piece - 5, Record(ContainerAt)}},
       4 * Piece, std::nullopt},
      {"a mark cut short at a piece's end, the record behind",
       {{Piece - markSize + 1, Record(0, markSize - 1)}, {Piece + 40, Record(ContainerAt)}}, 2 * Piece, ContainerAt},
      {"its value ending the first MiB", {{SearchLimit - markSize - 4, Record(ContainerAt)}}, SearchLimit + 100,
       ContainerAt},
      {"its value cut by the first MiB's end", {{SearchLimit - markSize - 3, Record(ContainerAt)}}, SearchLimit + 100,
       std::nullopt},
      {"its value cut by the file's end", {{4096 - markSize - 3, Record(ContainerAt)}}, 4096, std::nullopt},
      {"a second record behind the first MiB", {{100, Record(ContainerAt)}, {SearchLimit + 10, Record(ContainerAt)}},
       SearchLimit + 100, ContainerAt},
      {"a second mark across the first MiB's end", {{100, Record(ContainerAt)}, {SearchLimit - 9, Record(ContainerAt)}},
       SearchLimit + 100, ContainerAt},
      {"only behind the first MiB", {{SearchLimit + 10, Record(ContainerAt)}}, SearchLimit + 100, std::nullopt},
      {"a value where no container is", {{100, Record(ContainerAt + 1)}}, 4096, std::nullopt},
      {"a value of 0", {{100, Record(0)}}, 4096, std::nullopt},
      {"no record", {}, 3 * Piece, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file(c.size, 'x');
    std::copy(container.begin(), container.end(), file.begin() + ContainerAt);
    for (const Placed& r : c.records)  // a record may run past the file's end: it is cut there
      std::copy_n(r.bytes.begin(), std::min(r.bytes.size(), file.size() - r.at), file.begin() + long(r.at));
    const std::string path = Write("archive" + std::to_string(n++), std::string(file.begin(), file.end()));
    // The same answer as FindArchiveOffset on the first MiB.
    const Bytes head(file.begin(), file.begin() + long(std::min(file.size(), SearchLimit)));
    const std::optional<uint32_t> record = FindArchiveOffset(head);
    EXPECT_EQ(record == std::optional<uint32_t>(ContainerAt), c.found.has_value());
    if (c.found) {
      EXPECT_EQ(LocateContainer(path, std::nullopt), *c.found);
    } else {
      EXPECT_THROW(LocateContainer(path, std::nullopt), ArchiveError);
    }
  }
}

// A container at 0 is found there whatever follows; an offset given is
// taken when a magic is there, and a file that cannot be opened is an error.
TEST_F(LocateContainerTest, BareContainersAndGivenOffsets) {
  const Bytes container = BuildLiteralContainer({{"a", {'a'}}});
  Bytes bare = container;
  const Bytes record = Record(ContainerAt);
  bare.insert(bare.end(), record.begin(), record.end());
  EXPECT_EQ(LocateContainer(Write("bare", std::string(bare.begin(), bare.end())), std::nullopt), 0u);
  Bytes behind(ContainerAt, 'x');
  behind.insert(behind.end(), container.begin(), container.end());
  const std::string path = Write("behind", std::string(behind.begin(), behind.end()));
  EXPECT_EQ(LocateContainer(path, ContainerAt), ContainerAt);
  EXPECT_THROW(LocateContainer(path, ContainerAt + 1), ArchiveError);
  EXPECT_THROW(LocateContainer(path, uint32_t(behind.size())), ArchiveError);
  EXPECT_THROW(LocateContainer(path, std::nullopt), ArchiveError);  // no record
  EXPECT_THROW(LocateContainer(dir_ / "absent", std::nullopt), ArchiveError);
}

}  // namespace
}  // namespace qrx
