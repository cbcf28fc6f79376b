// A fresh folder for one test, removed after it, with helpers to fill it.
#ifndef QRX_TESTS_ARCHIVE_TEST_FOLDER_H
#define QRX_TESTS_ARCHIVE_TEST_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace qrx::testing {

class TestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qrx-archive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Writes dir/name (folders made as needed); returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names in the folder itself (by default the test's).
  std::set<std::string> Names(const std::filesystem::path& folder = {}) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_ : folder))
      names.insert(entry.path().filename());
    return names;
  }

  std::filesystem::path dir_;
};

}  // namespace qrx::testing

#endif
