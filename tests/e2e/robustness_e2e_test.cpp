// The real stub against real failures and real attacks: a current folder
// it may not write to, a disk that fills up, end signals and SIGKILL in the
// middle of a large entry, an archive whose entries declare far more than
// it holds, names it cannot take (another user's file in a sticky folder, a
// folder that appears under the name), links planted under the names it
// writes and names that would leave the folder, and many stubs at once in
// folders of their own.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>

#include <regex>

#include "decode/crc32.h"
#include "harness.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"
#include "test_archives.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

// One entry of `size` '0' bytes over a stream that holds them all: groups
// that each make 2184 of them (ExtraLength 255, flag 0xFF, eight matches
// F0 00 at offset 0, each 273 bytes). Meant to be cut off while it runs:
// its stored CRC-32 is not computed.
std::vector<uint8_t> LargeZerosContainer(const std::string& name, uint32_t size) {
  const uint32_t groups = (size + 2183) / 2184;
  std::vector<uint8_t> stream = {255};
  stream.reserve(1 + size_t(groups) * 17);
  for (uint32_t g = 0; g < groups; ++g) {
    stream.push_back(0xFF);
    for (int i = 0; i < 8; ++i) stream.insert(stream.end(), {0xF0, 0x00});
  }
  ContainerEntry e;
  e.name = name;
  e.size = size;
  return BuildContainer({e}, stream[0], std::span(stream).subspan(1));
}

bool IsTempName(const std::string& n) { return std::regex_match(n, std::regex("qrx-[a-z0-9]{6}\\.tmp")); }

class Robustness : public E2eTest {
 protected:
  // Starts the stub on a 2 GB entry named huge.bin (over an existing file
  // when `existing`, answered yes) and waits until a good part of it is on
  // disk.
  PtyProcess& StartLargeEntry(bool existing) {
    fs::remove_all(workDir());
    fs::create_directories(workDir());
    if (existing) WriteFile(work("huge.bin"), "old");
    static const std::vector<uint8_t> container = LargeZerosContainer("huge.bin", 2000000400u);
    PtyProcess& p = startSfx(container);
    p.typeKeys(existing ? "\ry" : "\r");
    auto written = [&] {
      std::error_code ignored;
      for (const fs::directory_entry& e : fs::directory_iterator(workDir(), ignored)) {
        const std::string n = e.path().filename().string();
        if ((IsTempName(n) || n == "huge.bin") && e.file_size(ignored) >= 3000000) return true;
      }
      return false;
    };
    EXPECT_TRUE(p.waitUntil(written)) << p.describe();
    return p;
  }
  // Nothing stands under the large entry's name but what stood there before.
  void ExpectNothingUnderItsName(bool existing) {
    if (existing)
      EXPECT_EQ(FileText(work("huge.bin")), "old");
    else
      EXPECT_FALSE(fs::exists(work("huge.bin")));
  }
};

TEST_F(Robustness, ReadOnlyCurrentFolderEndsWithTheRunTimeError) {
  RunOptions options;
  options.unprivileged = true;  // root could write all the same
  PtyProcess& p = startSfx(Container({{"a.txt", "never written"}}), options);
  fs::permissions(workDir(), fs::perms(0555));
  p.typeKeys("\r");
  EXPECT_EQ(p.waitForExit(), Exited(5)) << p.describe();
  EXPECT_TRUE(IsRunTimeErrorReport(p.stdoutText(), 5)) << p.stdoutText();
  EXPECT_EQ(p.stderrText(), "cannot create 'qrx3tmp.$$$' in this folder: permission denied\n");
  EXPECT_EQ(DirNames(workDir()), std::set<std::string>{"x"});
  EXPECT_TRUE(IsCookedMode(p.termiosNow()));
}

// A disk that fills up while an entry is written over an existing file:
// error 101, the existing file intact, the entry before it whole.
TEST_F(Robustness, FullDiskEndsWithError101AndKeepsTheExistingFile) {
  const fs::path disk = workDir().parent_path() / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
    GTEST_SKIP() << "no small tmpfs could be mounted here (" << strerror(errno)
                 << "); the full-disk test needs a machine that allows mounting";
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};

  const std::string small = Noise(3000, 7), big(600000, '0');
  WriteFile(disk / "big.bin", "old big");
  fs::path sfx = workDir() / makeSfx(Container({{"small.txt", small}, {"big.bin", big}}));
  RunOptions options;
  options.cwd = disk;
  PtyProcess& p = launch(sfx, options);
  ASSERT_TRUE(p.waitForText(StartPrompt)) << p.describe();
  p.typeKeys("\ry");
  EXPECT_EQ(p.waitForExit(), Exited(101)) << p.describe();
  EXPECT_TRUE(IsRunTimeErrorReport(p.stdoutText(), 101)) << p.stdoutText();
  EXPECT_EQ(FileText(disk / "big.bin"), "old big");
  EXPECT_EQ(FileText(disk / "small.txt"), small);
  for (const std::string& n : DirNames(disk))
    EXPECT_TRUE(n == "big.bin" || n == "small.txt" || n == "qrx3tmp.$$$" || IsTempName(n)) << n;
  EXPECT_TRUE(IsCookedMode(p.termiosNow()));
}

// SIGTERM or SIGINT while a large entry is being written: the terminal is
// given back, the exit status tells the signal, nothing stands under the
// entry's name but what stood there before, and the file being written
// (under a temporary name) is gone.
TEST_F(Robustness, EndSignalInTheMiddleOfALargeEntry) {
  for (int signal : {SIGTERM, SIGINT}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (existing ? ", over an existing file" : ""));
      PtyProcess& p = StartLargeEntry(existing);
      ::kill(p.pid(), signal);
      EXPECT_EQ(p.waitForExit(), Signaled(signal)) << p.describe();
      EXPECT_TRUE(IsCookedMode(p.termiosNow()));
      EXPECT_EQ(p.stdoutText(), "");
      ExpectNothingUnderItsName(existing);
      for (const std::string& n : DirNames(workDir())) EXPECT_FALSE(IsTempName(n)) << n << " left";
    }
  }
}

// SIGKILL (as the OOM killer sends it), which no program can answer: the
// partly written entry stays only under its temporary name; under the
// entry's own name stands nothing, or the existing file, whole.
TEST_F(Robustness, KillInTheMiddleOfALargeEntryLeavesNothingUnderItsName) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new name");
    PtyProcess& p = StartLargeEntry(existing);
    ::kill(p.pid(), SIGKILL);
    EXPECT_EQ(p.waitForExit(), Signaled(SIGKILL)) << p.describe();
    ExpectNothingUnderItsName(existing);
    int temps = 0;
    for (const std::string& n : DirNames(workDir())) {
      temps += IsTempName(n);
      EXPECT_TRUE(IsTempName(n) || n == "x" || n == "qrx3tmp.$$$" || (existing && n == "huge.bin")) << n;
    }
    EXPECT_EQ(temps, 1);
  }
}

// The archive of the report: 36 bytes behind the stub, one entry that
// declares 2^31 - 1 bytes over a stream of 12. The entry fails as soon as
// the archive has nothing left, leaves no file (and an existing one as it
// was), and the run ends with the summary and exit code 1; with 65535 such
// entries every later one fails at once as its name is shown.
std::vector<uint8_t> ReportedContainer(int entries) {
  std::vector<ContainerEntry> all;
  for (int i = 0; i < entries; ++i) {
    ContainerEntry e;
    e.name = entries == 1 ? "z" : "z" + std::to_string(i);
    e.size = 0x7FFFFFFFu;
    all.push_back(e);
  }
  const std::vector<uint8_t> stream = {20, 0xFF, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00};
  return BuildContainer(all, stream[0], std::span(stream).subspan(1));
}

TEST_F(Robustness, AnArchiveThatEndsBeforeItsEntriesFailsAtOnce) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new name");
    fs::remove_all(workDir());
    fs::create_directories(workDir());
    if (existing) WriteFile(work("z"), "old");
    const std::vector<uint8_t> container = ReportedContainer(1);
    ASSERT_EQ(container.size(), 36u);
    PtyProcess& p = startSfx(container);
    p.typeKeys("\ry");
    ASSERT_EQ(p.waitForExit(), Exited(1)) << p.describe();
    EXPECT_EQ(p.screenRow(7), "z                  CRC ERROR !");
    EXPECT_EQ(p.screenRow(8), "1 Errors found !");
    const std::set<std::string> left = existing ? std::set<std::string>{"x", "z"} : std::set<std::string>{"x"};
    EXPECT_EQ(DirNames(workDir()), left);
    if (existing) {
      EXPECT_EQ(FileText(work("z")), "old");
    }
    EXPECT_TRUE(IsCookedMode(p.termiosNow()));
  }

  fs::remove_all(workDir());
  fs::create_directories(workDir());
  PtyProcess& p = startSfx(ReportedContainer(65535));
  p.typeKeys("\r");
  ASSERT_EQ(p.waitForExit(std::chrono::seconds(60)), Exited(1)) << p.describe();
  const std::vector<std::string> rows = p.transcript();
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.ends_with("CRC ERROR !"); }),
            65535);
  EXPECT_EQ(p.screenRow(p.cursor().row - 1), "65535 Errors found !") << p.describe();
  EXPECT_EQ(DirNames(workDir()), std::set<std::string>{"x"});
}

// An intact entry whose name cannot be taken: a folder appears under it
// while the question waits, or (as root) the name belongs to another user
// in a sticky folder. Its row says so, it counts as a failure, its
// temporary file is gone, what stands under the name is untouched, and the
// entries after it are extracted.
TEST_F(Robustness, AnEntryWhoseNameCannotBeTakenIsReportedAndTheRunGoesOn) {
  const std::vector<uint8_t> container = Container({{"taken.txt", "new taken"}, {"after.txt", "after"}});
  const std::string row = "taken.txt          Error while creating file !";
  {
    SCOPED_TRACE("a folder planted under the name");
    WriteFile(work("taken.txt"), "old");
    PtyProcess& p = startSfx(container);
    p.typeKeys("\r");
    ASSERT_TRUE(p.waitForText("Overwrite")) << p.describe();
    fs::remove(work("taken.txt"));
    fs::create_directories(work("taken.txt") / "inside");
    p.typeKeys("y");
    ASSERT_EQ(p.waitForExit(), Exited(1)) << p.describe();
    EXPECT_EQ(p.screenRow(7), row);
    EXPECT_EQ(p.screenRow(8), "after.txt          Done !");
    EXPECT_EQ(p.screenRow(9), "1 Errors found !");
    EXPECT_TRUE(fs::is_directory(work("taken.txt") / "inside"));
    EXPECT_EQ(FileText(work("after.txt")), "after");
    EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", "taken.txt", "after.txt"}));
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the sticky folder needs root (a file of another user)";
  SCOPED_TRACE("another user's file in a sticky folder");
  const fs::path sticky = workDir() / "sticky";
  fs::create_directories(sticky);
  fs::permissions(sticky, fs::perms(01777));
  WriteFile(sticky / "taken.txt", "root's");
  RunOptions options;
  options.unprivileged = true;
  options.cwd = sticky;
  PtyProcess& p = launch(workDir() / makeSfx(container, "x.sfx"), options);
  ASSERT_TRUE(p.waitForText(StartPrompt)) << p.describe();
  p.typeKeys("\ry");
  ASSERT_EQ(p.waitForExit(), Exited(1)) << p.describe();
  EXPECT_EQ(p.screenRow(7), row);
  EXPECT_EQ(p.screenRow(9), "1 Errors found !");
  EXPECT_EQ(FileText(sticky / "taken.txt"), "root's");
  EXPECT_EQ(FileText(sticky / "after.txt"), "after");
  EXPECT_EQ(DirNames(sticky), (std::set<std::string>{"taken.txt", "after.txt"}));
}

// A link planted under an entry's name while the question waits (the
// moment another user of a shared folder can act) is replaced by the
// entry, never followed: the link's target keeps its content and its mode,
// although the entry is read-only.
TEST_F(Robustness, ALinkPlantedUnderAnEntrysNameIsReplacedNotFollowed) {
  const fs::path outside = workDir().parent_path() / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "target", "outside");
  fs::permissions(outside / "target", fs::perms(0644));
  WriteFile(work("victim.txt"), "old");
  std::vector<FileContent> files = {{"victim.txt", Bytes("entry"), DefaultDosTime, 0x21}};
  std::vector<uint8_t> stream = EncodeStream(Concatenate(files), Level::Fast);
  PtyProcess& p = startSfx(BuildContainer(EntriesFor(files), stream[0], std::span(stream).subspan(1)));
  p.typeKeys("\r");
  ASSERT_TRUE(p.waitForText("Overwrite")) << p.describe();
  fs::remove(work("victim.txt"));
  fs::create_symlink(outside / "target", work("victim.txt"));
  p.typeKeys("y");
  ASSERT_EQ(p.waitForExit(), Exited(0)) << p.describe();
  EXPECT_FALSE(fs::is_symlink(work("victim.txt")));
  EXPECT_EQ(FileText(work("victim.txt")), "entry");
  EXPECT_EQ(fs::status(work("victim.txt")).permissions() & fs::perms(0222), fs::perms::none);
  EXPECT_EQ(FileText(outside / "target"), "outside");
  EXPECT_EQ(fs::status(outside / "target").permissions(), fs::perms(0644));
}

// Links planted under the list file's name and under entries' names point
// outside the folder; names that would leave it come with them. Nothing
// outside changes, and the running archive cannot be extracted over.
TEST_F(Robustness, PlantedLinksAndEscapingNames) {
  const fs::path outside = workDir().parent_path() / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "list.txt", "outside list");
  WriteFile(outside / "target.txt", "outside target");
  WriteFile(outside / "hard.txt", "outside hard");
  fs::create_symlink(outside / "list.txt", work("qrx3tmp.$$$"));
  fs::create_symlink(outside / "target.txt", work("soft.txt"));
  fs::create_hard_link(outside / "hard.txt", work("hard.txt"));
  const std::vector<uint8_t> container = Container({{"soft.txt", "new soft"},
                                                    {"hard.txt", "new hard"},
                                                    {"../outside/list.txt", "escaped"},
                                                    {"/tmp/qrx-escaped", "absolute"},
                                                    {"..\\outside", "backslash"},
                                                    {std::string("y\0tail", 6), "NUL"},
                                                    {"x", "over the archive itself"}});
  PtyProcess& p = startSfx(container);
  p.typeKeys("\ryy");
  ASSERT_EQ(p.waitForExit(), Exited(1)) << p.describe();  // five names refused
  EXPECT_EQ(p.screenRow(p.cursor().row - 1), "5 names refused, not written !") << p.describe();
  EXPECT_EQ(FileText(outside / "list.txt"), "outside list");
  EXPECT_EQ(FileText(outside / "target.txt"), "outside target");
  EXPECT_EQ(FileText(outside / "hard.txt"), "outside hard");
  EXPECT_EQ(DirNames(outside), (std::set<std::string>{"list.txt", "target.txt", "hard.txt"}));
  EXPECT_FALSE(fs::exists("/tmp/qrx-escaped"));
  EXPECT_EQ(FileText(work("soft.txt")), "new soft");
  EXPECT_FALSE(fs::is_symlink(work("soft.txt")));
  EXPECT_EQ(FileText(work("hard.txt")), "new hard");
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", "soft.txt", "hard.txt"}));
  std::vector<uint8_t> sfx = StubBytes();
  sfx.insert(sfx.end(), container.begin(), container.end());
  EXPECT_TRUE(FileBytes(work("x")) == sfx) << "the running archive changed";
}

// Eight stubs at once, each in a folder of its own, from one file.
TEST_F(Robustness, ManyStubsAtOnceInSeparateFolders) {
  const std::string text = Noise(40000, 3), zeros(300000, '0');
  fs::path sfx = workDir() / makeSfx(Container({{"text.txt", text}, {"zeros.dat", zeros}, {"empty", ""}}));
  std::vector<PtyProcess*> runs;
  for (int i = 0; i < 8; ++i) {
    RunOptions options;
    options.cwd = workDir() / ("run" + std::to_string(i));
    fs::create_directories(options.cwd);
    runs.push_back(&launch(sfx, options));
  }
  for (PtyProcess* p : runs) ASSERT_TRUE(p->waitForText(StartPrompt)) << p->describe();
  for (PtyProcess* p : runs) p->typeKeys("\r");
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const fs::path dir = workDir() / ("run" + std::to_string(i));
    EXPECT_EQ(runs[i]->waitForExit(), Exited(0)) << runs[i]->describe();
    EXPECT_EQ(FileText(dir / "text.txt"), text);
    EXPECT_EQ(FileText(dir / "zeros.dat"), zeros);
    EXPECT_EQ(FileText(dir / "empty"), "");
    EXPECT_EQ(DirNames(dir), (std::set<std::string>{"text.txt", "zeros.dat", "empty"}));
  }
}

}  // namespace
}  // namespace qrx::e2e
