// Archives of the second container version extracted by the real stub:
// a tree of folders and files byte for byte, with its modes under the
// umask; links planted at a folder of a path before the run and swapped in
// while the run waits at the question, which never take a file outside the
// work folder; and the first version, where a path is refused as before.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "harness.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"
#include "test_archives.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

const std::string QuestionOnScreen = "Already exist !   Overwrite <Yes/No/Always yes>";
const std::string Refused = "Refused: unsafe name !";

FileContent File(std::string name, std::string_view text, uint16_t attr = AttrArchive) {
  return {std::move(name), std::vector<uint8_t>(text.begin(), text.end()), DefaultDosTime, attr};
}
FileContent Folder(std::string name) { return {std::move(name), {}, DefaultDosTime, AttrDirectory}; }

enum Version { First, Second };

std::vector<uint8_t> Container(const std::vector<FileContent>& files, Version version) {
  std::vector<uint8_t> stream = EncodeStream(Concatenate(files), Level::Normal);
  std::vector<uint8_t> c = BuildContainer(EntriesFor(files), stream.at(0), std::span(stream).subspan(1));
  if (version == Second) std::memcpy(c.data(), ContainerMagicTree, ContainerMagicSize);
  return c;
}

std::string At20(const std::string& name, const std::string& status) {
  return name + std::string(19 - name.size(), ' ') + status;
}

bool ShowedRow(const PtyProcess& p, const std::string& row) {
  for (const std::string& line : p.transcript())
    if (line == row) return true;
  return false;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every name below a folder, relative to it.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(e.path().lexically_relative(folder).string());
  return names;
}

// The umask of the programs started while it lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

class Trees : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    outside_ = workDir().parent_path() / "outside";
    fs::create_directories(outside_);
  }

  PtyProcess& RunAll(const std::vector<uint8_t>& container, const std::string& keys = "") {
    PtyProcess& p = startSfx(container);
    p.typeKeys("\r" + keys);
    p.waitForExit();
    return p;
  }

  fs::path outside_;
};

TEST_F(Trees, RoundTripOfATreeWithItsModes) {
  const std::string data = Noise(20000, 7);
  const std::vector<FileContent> files = {
      Folder("empty/deeper"),
      File("bin/run.sh", "#!/bin/sh\necho ran\n", AttrArchive | AttrExecutable),
      File("src/a/b/data.bin", data),
      File("src/a/notes", "notes"),
      File("docs/readme", "read only", AttrArchive | AttrReadOnly),
      Folder("docs/sub"),
      File("x1/same", "one"),
      File("x2/same", "two"),
      File("top", "top"),
      File("ro/run", "read-only, executable", AttrArchive | AttrReadOnly | AttrExecutable),
  };
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    for (const std::string& name : DirNames(workDir()))
      if (name != "x") fs::remove_all(work(name));
    PtyProcess* run;
    {
      ScopedUmask umask(mask);
      run = &RunAll(Container(files, Second));
    }
    PtyProcess& p = *run;
    ASSERT_EQ(p.status(), Exited(0)) << p.describe();
    EXPECT_TRUE(ShowedRow(p, "All files OK !")) << p.describe();
    for (const char* name : {"empty/deeper", "bin/run.sh", "src/a/notes", "docs/readme", "docs/sub", "x1/same",
                             "x2/same", "top", "ro/run"})
      EXPECT_TRUE(ShowedRow(p, At20(name, "Done !"))) << name << "\n" << p.describe();
    EXPECT_TRUE(ShowedRow(p, "src/a/b/data.bin"));

    EXPECT_EQ(Tree(workDir()),
              (std::set<std::string>{"x", "empty", "empty/deeper", "bin", "bin/run.sh", "src", "src/a", "src/a/b",
                                     "src/a/b/data.bin", "src/a/notes", "docs", "docs/readme", "docs/sub", "x1",
                                     "x1/same", "x2", "x2/same", "top", "ro", "ro/run"}));
    EXPECT_TRUE(FileBytes(work("src/a/b/data.bin")) == Bytes(data));
    EXPECT_EQ(FileText(work("bin/run.sh")), "#!/bin/sh\necho ran\n");
    EXPECT_EQ(FileText(work("src/a/notes")), "notes");
    EXPECT_EQ(FileText(work("docs/readme")), "read only");
    EXPECT_EQ(FileText(work("x1/same")), "one");
    EXPECT_EQ(FileText(work("x2/same")), "two");
    EXPECT_EQ(FileText(work("ro/run")), "read-only, executable");
    for (const char* folder : {"empty", "empty/deeper", "bin", "src", "src/a", "src/a/b", "docs", "docs/sub", "x1"})
      EXPECT_EQ(ModeOf(work(folder)), 0777 & ~mask) << folder;
    EXPECT_EQ(ModeOf(work("bin/run.sh")), 0777 & ~mask);
    EXPECT_EQ(ModeOf(work("ro/run")), 0555 & ~mask);
    EXPECT_EQ(ModeOf(work("src/a/notes")), 0666 & ~mask);
    EXPECT_EQ(ModeOf(work("docs/readme")), 0444 & ~mask);
  }
}

// A link at a folder of an entry's path, planted before the run (to the
// outside, to a folder inside, deeper down, for a folder entry) refuses the
// entry: nothing is written outside, nothing through the link, and the
// run goes on with the next entry.
TEST_F(Trees, LinksPlantedAtAFolderRefuseTheEntry) {
  fs::create_directories(work("real"));
  fs::create_symlink(outside_, work("out"));
  fs::create_symlink("real", work("in"));
  fs::create_symlink(outside_, work("real/out"));
  WriteFile(work("file"), "mine");
  const std::vector<FileContent> files = {File("out/x", "escaped"),      File("in/x", "through a link"),
                                          File("real/out/y", "escaped"), Folder("out/made"),
                                          File("file/z", "below a file"), File("ok/after", "fine")};
  PtyProcess& p = RunAll(Container(files, Second));
  ASSERT_EQ(p.status(), Exited(1)) << p.describe();
  for (const char* name : {"out/x", "in/x", "real/out/y", "out/made", "file/z"})
    EXPECT_TRUE(ShowedRow(p, At20(name, Refused))) << name << "\n" << p.describe();
  EXPECT_TRUE(ShowedRow(p, At20("ok/after", "Done !"))) << p.describe();
  EXPECT_TRUE(ShowedRow(p, "5 names refused, not written !")) << p.describe();
  EXPECT_TRUE(Tree(outside_).empty());
  EXPECT_EQ(Tree(work("real")), (std::set<std::string>{"out"}));
  EXPECT_TRUE(fs::is_symlink(work("out")));
  EXPECT_TRUE(fs::is_symlink(work("in")));
  EXPECT_EQ(FileText(work("file")), "mine");
  EXPECT_EQ(FileText(work("ok/after")), "fine");
}

// The folder of an existing file is entered before the question: a link
// to the outside swapped in for it while the run waits there does not move
// the file, which replaces the old one in the folder itself. A later entry
// in that path looks anew, meets the link and is refused. The question
// both for the first entry and for a later one.
TEST_F(Trees, LinkSwappedInAtTheQuestionTakesNothingOutside) {
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first" : "later");
    for (const std::string& name : DirNames(workDir()))
      if (name != "x") fs::remove_all(work(name));
    fs::create_directories(work("d/e"));
    WriteFile(work("d/e/f"), "old");
    std::vector<FileContent> files = {File("ok", "1"), File("d/e/f", "new"), File("d/e/g", "later")};
    if (first) files.erase(files.begin());
    PtyProcess& p = startSfx(Container(files, Second));
    p.typeKeys("\r");
    ASSERT_TRUE(p.waitForText(At20("d/e/f", QuestionOnScreen))) << p.describe();
    fs::rename(work("d"), work("d.real"));
    fs::create_symlink(outside_, work("d"));
    p.typeKeys("y");
    ASSERT_EQ(p.waitForExit(), Exited(1)) << p.describe();
    EXPECT_TRUE(ShowedRow(p, At20("d/e/f", "Done !"))) << p.describe();
    EXPECT_TRUE(ShowedRow(p, At20("d/e/g", Refused))) << p.describe();
    EXPECT_EQ(p.stdoutText(), "");
    EXPECT_TRUE(Tree(outside_).empty());
    EXPECT_EQ(FileText(work("d.real/e/f")), "new");
    EXPECT_EQ(Tree(work("d.real")), (std::set<std::string>{"e", "e/f"}));
    EXPECT_TRUE(fs::is_symlink(work("d")));
    fs::remove(work("d"));
  }
}

// The first version has no paths and no executable bit: a name with '/'
// is refused even where its folder exists, and 0x40 makes nothing
// executable.
TEST_F(Trees, FirstVersionAsBefore) {
  fs::create_directories(work("a"));
  ScopedUmask umask(022);
  PtyProcess& p = RunAll(Container({File("a/b", "payload"), File("run", "x", AttrArchive | AttrExecutable)}, First));
  ASSERT_EQ(p.status(), Exited(1)) << p.describe();
  EXPECT_TRUE(ShowedRow(p, At20("a/b", Refused))) << p.describe();
  EXPECT_TRUE(ShowedRow(p, "1 names refused, not written !")) << p.describe();
  EXPECT_TRUE(Tree(work("a")).empty());
  EXPECT_EQ(FileText(work("run")), "x");
  EXPECT_EQ(ModeOf(work("run")), 0644u);
}

}  // namespace
}  // namespace qrx::e2e
