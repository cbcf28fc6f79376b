// CreateArchive's output: checked, with its folder, before any file is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>

#include "archive/create.h"
#include "test_folder.h"

namespace qrx {
namespace {

namespace fs = std::filesystem;

class CreateOutputTest : public testing::TestFolder {
 protected:
  // Bare containers: no stub to check or write.
  CreateOptions Options(const fs::path& output) {
    CreateOptions o;
    o.output = output;
    o.containerOnly = true;
    o.progress = [this](uint64_t, uint64_t) { read_ = true; };
    o.warning = [this](const std::string& w) { warnings_.push_back(w); };
    return o;
  }

  // The type and device number of what is at `path`, not following a link.
  static std::pair<mode_t, dev_t> Kind(const fs::path& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_mode & S_IFMT, st.st_rdev};
  }

  bool read_ = false;  // the files were read for the stream
  std::vector<std::string> warnings_;
};

// What the output cannot be is the first problem, the files' come after it
// as ever, and nothing was read, made or replaced: what stood at the output
// is as it was, and the folder holds no temporary file.
TEST_F(CreateOutputTest, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyFileIsRead) {
  const std::string fine = Write("in/fine", "fine");
  const std::string absent = (dir_ / "in/absent").string();
  fs::create_directory(dir_ / "folder");
  fs::create_directory_symlink("folder", dir_ / "link to folder");
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const std::string file = Write("file", "a file");
  const std::string d = dir_.string();
  struct Case {
    std::string output, problem;
  } cases[] = {
      {d + "/folder", d + "/folder is a folder"},
      {d + "/folder/", d + "/folder/ is a folder"},
      {d + "/link to folder", d + "/link to folder is a folder"},
      {d + "/.", d + "/. is a folder"},
      {d + "/pipe", d + "/pipe exists and is not a regular file"},
      {d + "/null", d + "/null exists and is not a regular file"},
      {d + "/absent/out.qrx", "cannot write in " + d + "/absent: No such file or directory"},
      {d + "/file/out.qrx", "cannot write in " + d + "/file: Not a directory"},
      {d + "/" + std::string(256, 'n'), d + "/" + std::string(256, 'n') + ": File name too long"},
      {"", "the output file has an empty name"},
  };
  const std::set<std::string> names = Names();
  const std::set<std::string> inFolder = Names(dir_ / "folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    if (c.output == d + "/null" && !root) continue;  // mknod needs root
    const std::optional<std::pair<mode_t, dev_t>> before =
        c.output.empty() ? std::nullopt : std::optional(Kind(c.output));
    for (bool withAbsent : {false, true}) {
      read_ = false;
      std::vector<std::string> files = {fine}, problems = {c.problem};
      if (withAbsent) {
        files.push_back(absent);
        problems.push_back(absent + ": No such file or directory");
      }
      const CreateResult r = CreateArchive(files, Options(c.output));
      EXPECT_EQ(r.problems, problems);
      EXPECT_FALSE(read_);
      if (before) {
        EXPECT_EQ(Kind(c.output), *before);
      }
      EXPECT_EQ(Names(), names);
      EXPECT_EQ(Names(dir_ / "folder"), inFolder);
      EXPECT_EQ(Read(file), "a file");
    }
  }
}

}  // namespace
}  // namespace qrx
