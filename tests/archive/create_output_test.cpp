// CreateArchive's output: checked, with its folder, before any file is read,
// and never one of the files it holds.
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

// A file that is the output, by its own name or by the same device and
// inode (a hard or symbolic link to it, another path to it), is left out
// with a warning and takes no name from the other files.
TEST_F(CreateOutputTest, AFileThatIsTheOutputIsLeftOut) {
  const std::string out = Write("out.qrx", "the last archive");
  const std::string one = Write("one", "1"), sameName = Write("other/out.qrx", "not the archive");
  ASSERT_EQ(link(out.c_str(), (dir_ / "hard").c_str()), 0);
  fs::create_symlink("out.qrx", dir_ / "soft");
  const std::string hard = (dir_ / "hard").string(), soft = (dir_ / "soft").string();
  const std::string roundabout = (dir_ / "other/../out.qrx").string();

  const CreateResult r = CreateArchive({out, one, hard, roundabout, sameName, soft}, Options(out));
  ASSERT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           out + " is the archive being written; left out",
                           hard + " is the archive being written; left out",
                           roundabout + " is the archive being written; left out",
                           soft + " is the archive being written; left out",
                       }));
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].name, "one");
  EXPECT_EQ(r.entries[1].name, "out.qrx");
  EXPECT_EQ(r.contentSize, std::string("1not the archive").size());
  EXPECT_EQ(fs::file_size(out), r.archiveSize);
  EXPECT_EQ(Read(hard), "the last archive");  // the old file, still linked there
}

// With every file given left out there is nothing to archive: refused, and
// the output stays as it was.
TEST_F(CreateOutputTest, NothingLeftToArchiveIsAProblem) {
  const std::string out = Write("out.qrx", "the last archive");
  fs::create_symlink("out.qrx", dir_ / "soft");
  const std::string soft = (dir_ / "soft").string();
  const CreateResult r = CreateArchive({out, soft}, Options(out));
  EXPECT_EQ(r.problems, std::vector<std::string>{"no files to archive but the archive being written"});
  EXPECT_EQ(warnings_.size(), 2u);
  EXPECT_FALSE(read_);
  EXPECT_EQ(Read(out), "the last archive");
  EXPECT_EQ(Names(), (std::set<std::string>{"out.qrx", "soft"}));
}

}  // namespace
}  // namespace qrx
