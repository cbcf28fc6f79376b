// The files as the encoder's Source, read anywhere (the ExtraLength's
// samples) and in order (the stream, with each file's CRC-32).
#include "archive/file_list_source.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The encoder reads in pieces of its own; any cut gives each file's CRC-32.
TEST_F(FileListSourceTest, InOrderGivesEachFilesCrc) {
  for (size_t piece : {size_t(1), size_t(4), size_t(15), size_t(4096), all_.size()}) {
    SCOPED_TRACE(piece);
    std::vector<uint64_t> progress;
    FileListSource source(files_, true, [&](uint64_t done) { progress.push_back(done); });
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

}  // namespace
}  // namespace qrx
