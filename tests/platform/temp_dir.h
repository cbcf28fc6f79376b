// A fresh temporary directory that is the current directory for one test.
#ifndef QRX_TESTS_PLATFORM_TEMP_DIR_H
#define QRX_TESTS_PLATFORM_TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Gives each test a directory of its own under /tmp and enters it, so tests can use bare file
// names. SetUp remembers the previous directory and TearDown returns there before deleting the
// tree.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qrx-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    // Owner permissions are added back first, since remove_all cannot empty a directory its owner
    // may not write to. Errors land in `ignored`, so a failed clean-up throws nothing.
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  static void WriteRaw(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string ReadRaw(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_, old_;
};

#endif
