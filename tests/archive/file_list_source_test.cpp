// The files as the encoder's Source, read anywhere (the ExtraLength's
// samples) and in order (the stream, with each file's CRC-32), on the
// calling thread or ahead of it by a reader thread.
#include "archive/file_list_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <string>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "decode/crc32.h"
#include "test_folder.h"

namespace qrx {
namespace {

class FileListSourceTest : public testing::TestFolder {
 protected:
  // Files of these contents, empty ones among them at the start, in the
  // middle and at the end.
  void SetUp() override {
    TestFolder::SetUp();
    contents_ = {"", "first", "", "", "the second file", "3", "", std::string(5000, 'x') + "tail", ""};
    for (size_t i = 0; i < contents_.size(); ++i) {
      files_.push_back({Write("f" + std::to_string(i), contents_[i]), contents_[i].size()});
      all_ += contents_[i];
    }
  }

  std::vector<std::string> contents_;
  std::vector<FileListSource::File> files_;
  std::string all_;
};

// Wrong bytes here would not break an archive, only choose a worse
// ExtraLength: every window across the boundaries must read back exactly.
TEST_F(FileListSourceTest, ReadsAnyWindowAcrossTheFiles) {
  FileListSource source(files_, false);
  ASSERT_EQ(source.Size(), all_.size());
  const size_t lengths[] = {1, 2, 5, 21, 5009, all_.size()};
  for (size_t length : lengths) {
    for (size_t at = 0; at + length <= all_.size(); at += (length > 100 ? 1 : 3)) {
      std::string got(length, '\0');
      source.Read(at, reinterpret_cast<uint8_t*>(got.data()), length);
      ASSERT_EQ(got, all_.substr(at, length)) << "at " << at << ", " << length << " bytes";
      if (length > 100 && at > 30) break;  // the long windows from the first few offsets
    }
  }
}

// The encoder reads in pieces of its own; any cut gives each file's CRC-32,
// read on the calling thread or ahead of it.
TEST_F(FileListSourceTest, InOrderGivesEachFilesCrc) {
  for (bool ahead : {false, true}) {
    for (size_t piece : {size_t(1), size_t(4), size_t(15), size_t(4096), all_.size()}) {
      SCOPED_TRACE(::testing::Message() << piece << (ahead ? ", read ahead" : ""));
      std::vector<uint64_t> progress;
      FileListSource source(files_, true, [&](uint64_t done) { progress.push_back(done); }, ahead);
      std::string got(all_.size(), '\0');
      for (size_t at = 0; at < all_.size(); at += piece) {
        const size_t n = std::min(piece, all_.size() - at);
        source.Read(at, reinterpret_cast<uint8_t*>(got.data() + at), n);
      }
      source.Finish();
      EXPECT_EQ(got, all_);
      for (size_t i = 0; i < contents_.size(); ++i)
        EXPECT_EQ(source.Crc(i), Crc32(reinterpret_cast<const uint8_t*>(contents_[i].data()), contents_[i].size()))
            << "file " << i;
      ASSERT_FALSE(progress.empty());
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      EXPECT_EQ(progress.back(), all_.size());
    }
  }
}

// Content of several times what the reader holds ahead (2 MiB), in files
// that end inside its blocks, on their edges and across several of them,
// read in cuts that do not fall on the blocks: the bytes and CRC-32s are
// those read on the calling thread.
TEST_F(FileListSourceTest, ReadAheadOverManyBlocksReadsBackExactly) {
  std::vector<FileListSource::File> files;
  std::string all;
  uint32_t seed = 1;
  const size_t sizes[] = {size_t(256) << 10, 1, (size_t(256) << 10) - 1, 0, size_t(3) << 20, 17, 123457, 0, 999999};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string bytes(sizes[i], '\0');
    for (char& c : bytes) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    files.push_back({Write("big" + std::to_string(i), bytes), bytes.size()});
    all += bytes;
  }
  for (size_t piece : {size_t(4096), size_t(262144 + 4096 + 158), size_t(1) << 20}) {
    SCOPED_TRACE(piece);
    FileListSource source(files, true, {}, true);
    std::string got(all.size(), '\0');
    for (size_t at = 0; at < all.size(); at += piece)
      source.Read(at, reinterpret_cast<uint8_t*>(got.data() + at), std::min(piece, all.size() - at));
    source.Finish();
    ASSERT_TRUE(got == all) << "the bytes differ";
    for (size_t i = 0; i < files.size(); ++i) {
      const size_t start = size_t(std::accumulate(sizes, sizes + i, size_t(0)));
      EXPECT_EQ(source.Crc(i), Crc32(reinterpret_cast<const uint8_t*>(all.data() + start), sizes[i])) << "file " << i;
    }
  }
}

// A file changed before its turn fails the read that asks for its bytes
// (the bytes before it come through), with or without the reader thread;
// the last file grown after its last byte was read fails Finish. Dropping
// a source whose reader is still ahead neither hangs nor leaks.
TEST_F(FileListSourceTest, AChangedFileFailsWhereItsBytesAreAskedFor) {
  struct Case {
    const char* what;
    size_t file;
    bool shrink;  // else a byte appended
  } cases[] = {
      {"shrunk", 4, true}, {"grown", 4, false}, {"an empty one grown", 2, false}, {"the last grown", 8, false}};
  const size_t before = contents_[0].size() + contents_[1].size();  // the bytes ahead of file 2
  for (bool ahead : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (ahead ? ", read ahead" : ""));
      for (size_t i = 0; i < contents_.size(); ++i) Write("f" + std::to_string(i), contents_[i]);
      const bool last = c.file == files_.size() - 1;
      if (!last) {
        if (c.shrink) std::filesystem::resize_file(files_[c.file].path, files_[c.file].size / 2);
        else std::ofstream(files_[c.file].path, std::ios::app) << "+";
      }
      FileListSource source(files_, true, {}, ahead);
      std::string got(all_.size(), '\0');
      auto* out = reinterpret_cast<uint8_t*>(got.data());
      source.Read(0, out, before);
      EXPECT_EQ(got.substr(0, before), all_.substr(0, before));
      const std::string expected = files_[c.file].path + ": changed while it was read";
      if (!last) {
        try {
          source.Read(before, out + before, all_.size() - before);
          ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(e.what(), expected);
        }
        continue;
      }
      source.Read(before, out + before, all_.size() - before);
      std::ofstream(files_[c.file].path, std::ios::app) << "+";
      try {
        source.Finish();
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), expected);
      }
    }
  }
  for (size_t read : {size_t(0), size_t(1)}) {  // dropped before any read, and after one
    FileListSource source(files_, true, {}, true);
    uint8_t b;
    if (read) source.Read(0, &b, 1);
  }
}

}  // namespace
}  // namespace qrx
