// The paths qrx is given, end to end: create's output is checked before any
// input is read and is never one of its own inputs, and "--" lets every
// command take a name that starts with '-'.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>

#include "harness.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

class QrxPaths : public E2eTest {
 protected:
  // Runs qrx in the work directory with no terminal and standard input
  // empty; as nobody when `unprivileged` and the test runs as root.
  PtyProcess& Qrx(std::vector<std::string> args, bool unprivileged = false) {
    RunOptions o;
    o.args = std::move(args);
    o.controllingTty = false;
    o.stdinFrom = StdinFrom::DevNull;
    o.env.push_back("TZ=UTC");
    o.unprivileged = unprivileged;
    PtyProcess& p = launch(unprivileged ? ReachableQrx() : StubPath().parent_path() / "qrx", o);
    p.waitForExit(std::chrono::seconds(60));
    return p;
  }

  // qrx and the stub beside it, copied into a folder every user can reach
  // (the build may lie where only its owner can: a clone under /root or in a
  // folder of mktemp -d).
  fs::path ReachableQrx() {
    const fs::path bin = workDir().parent_path() / "bin";
    if (!fs::exists(bin / "qrx")) {
      fs::create_directories(bin);
      fs::permissions(bin, fs::perms(0755));
      for (const fs::path& program : {StubPath().parent_path() / "qrx", StubPath()}) {
        fs::copy_file(program, bin / program.filename());
        fs::permissions(bin / program.filename(), fs::perms(0755));
      }
    }
    return bin / "qrx";
  }

  // The entry names `qrx list` shows: each line's last column, between the
  // heading and the total.
  std::vector<std::string> Entries(const std::string& archive) {
    PtyProcess& l = Qrx({"list", "--", archive});
    EXPECT_EQ(l.status(), Exited(0)) << l.describe();
    std::vector<std::string> names;
    std::istringstream lines(l.stdoutText());
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) names.push_back(line.size() > 49 ? line.substr(49) : line);
    if (!names.empty()) names.pop_back();
    return names;
  }
};

// The type and device number of what is at `path`, not following a link.
std::pair<mode_t, dev_t> Kind(const fs::path& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_mode & S_IFMT, st.st_rdev};
}

// An output that cannot be written is the one thing said, at once: the
// inputs are not read (/proc/version, which says 0 bytes and holds more,
// fails any run that reads it), no temporary file is left and what stands
// at the output is as it was. /dev/null is tried as nobody, so that even a
// qrx that got this wrong could not replace it.
TEST_F(QrxPaths, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyInputIsRead) {
  const fs::path w = workDir();
  WriteFile(w / "input", "input");
  fs::create_directory(w / "empty folder");
  fs::create_directory(w / "full folder");
  WriteFile(w / "full folder" / "inside", "inside");
  fs::create_directory(w / "read-only folder");
  fs::permissions(w / "read-only folder", fs::perms(0555));
  ASSERT_EQ(mkfifo((w / "pipe").c_str(), 0666), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(mknod((w / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  struct Case {
    std::string output, says;
    bool unprivileged = false;
  } cases[] = {
      {"empty folder", "empty folder is a folder"},
      {"empty folder/", "empty folder/ is a folder"},
      {"full folder", "full folder is a folder"},
      {"full folder/", "full folder/ is a folder"},
      {"pipe", "pipe exists and is not a regular file"},
      {"device", "device exists and is not a regular file"},
      {"/dev/null", "/dev/null exists and is not a regular file", true},
      {"read-only folder/out.sfx", "cannot write in read-only folder: Permission denied", true},
      {"no folder/out.sfx", "cannot write in no folder: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    if (c.output == "device" && !root) continue;  // mknod needs root; /dev/null stands for a device then
    const std::set<std::string> names = DirNames(w), inFull = DirNames(w / "full folder");
    const auto before = Kind(c.output[0] == '/' ? fs::path(c.output) : w / c.output);
    PtyProcess& p = Qrx({"create", "-o", c.output, "input", "/proc/version"}, c.unprivileged);
    EXPECT_EQ(p.status(), Exited(1)) << p.describe();
    EXPECT_EQ(p.stderrText(), "qrx: " + c.says + "\nqrx: nothing written\n");
    EXPECT_EQ(p.stdoutText(), "");
    EXPECT_EQ(Kind(c.output[0] == '/' ? fs::path(c.output) : w / c.output), before);
    EXPECT_EQ(DirNames(w), names);
    EXPECT_EQ(DirNames(w / "empty folder"), std::set<std::string>{});
    EXPECT_EQ(DirNames(w / "full folder"), inFull);
    EXPECT_EQ(DirNames(w / "read-only folder"), std::set<std::string>{});
  }
}

// An input that is the output, by its name, another path, a hard link or a
// symbolic link, is left out with a warning (as a second `qrx create *`
// would give it the first one's archive); the rest is archived. With
// nothing else given, nothing is written and the old file stays.
TEST_F(QrxPaths, AnInputThatIsTheOutputIsLeftOut) {
  const fs::path w = workDir();
  WriteFile(w / "one", "1");
  WriteFile(w / "two", "22");
  fs::create_directory(w / "sub");

  // `qrx create *` run twice: the second is given the first one's archive.
  ASSERT_EQ(Qrx({"create", "one", "two"}).status(), Exited(0));
  PtyProcess& again = Qrx({"create", "archive.sfx", "one", "two"});
  EXPECT_EQ(again.status(), Exited(0)) << again.describe();
  EXPECT_EQ(again.stderrText(), "qrx: warning: archive.sfx is the archive being written; left out\n");
  EXPECT_EQ(Entries("archive.sfx"), (std::vector<std::string>{"one", "two"}));

  ASSERT_EQ(Qrx({"create", "--container", "-o", "x.qrx", "one"}).status(), Exited(0));
  ASSERT_EQ(link((w / "x.qrx").c_str(), (w / "hard").c_str()), 0);
  fs::create_symlink("x.qrx", w / "soft");
  PtyProcess& named = Qrx({"create", "--container", "-o", "x.qrx", "hard", "one", "./x.qrx", "soft", "sub/../x.qrx",
                           "two", "x.qrx"});
  EXPECT_EQ(named.status(), Exited(0)) << named.describe();
  EXPECT_EQ(named.stderrText(),
            "qrx: warning: hard is the archive being written; left out\n"
            "qrx: warning: ./x.qrx is the archive being written; left out\n"
            "qrx: warning: soft is the archive being written; left out\n"
            "qrx: warning: sub/../x.qrx is the archive being written; left out\n"
            "qrx: warning: x.qrx is the archive being written; left out\n");
  EXPECT_EQ(Entries("x.qrx"), (std::vector<std::string>{"one", "two"}));

  const std::vector<uint8_t> archive = FileBytes(w / "x.qrx");
  PtyProcess& alone = Qrx({"create", "-o", "x.qrx", "x.qrx", "soft"});
  EXPECT_EQ(alone.status(), Exited(1)) << alone.describe();
  EXPECT_EQ(alone.stderrText(),
            "qrx: warning: x.qrx is the archive being written; left out\n"
            "qrx: warning: soft is the archive being written; left out\n"
            "qrx: no files to archive but the archive being written\n"
            "qrx: nothing written\n");
  EXPECT_EQ(FileBytes(w / "x.qrx"), archive);
  EXPECT_EQ(DirNames(w), (std::set<std::string>{"one", "two", "sub", "archive.sfx", "x.qrx", "hard", "soft"}));
}

// After "--" an argument is a name, whatever it starts with, in every
// command; before it such a name is still an unknown option.
TEST_F(QrxPaths, DoubleDashEndsTheOptionsOfEveryCommand) {
  const fs::path w = workDir();
  WriteFile(w / "-v", "a file named like an option");
  PtyProcess& c = Qrx({"create", "-o", "-a.sfx", "--", "-v"});
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  EXPECT_EQ(Entries("-a.sfx"), std::vector<std::string>{"-v"});

  PtyProcess& t = Qrx({"test", "--", "-a.sfx"});
  EXPECT_EQ(t.status(), Exited(0)) << t.describe();
  EXPECT_NE(t.stdoutText().find("All files OK !"), std::string::npos) << t.stdoutText();

  fs::create_directory(w / "into");
  PtyProcess& x = Qrx({"extract", "-C", "into", "--overwrite", "never", "--", "-a.sfx"});
  EXPECT_EQ(x.status(), Exited(0)) << x.describe();
  EXPECT_EQ(FileText(w / "into" / "-v"), "a file named like an option");

  struct Case {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"list", "-a.sfx"}, "qrx: unknown option '-a.sfx'"},
      {{"test", "-a.sfx"}, "qrx: unknown option '-a.sfx'"},
      {{"extract", "-a.sfx"}, "qrx: unknown option '-a.sfx'"},
      {{"list", "--", "-a.sfx", "--help"}, "qrx: one archive at a time"},  // options end for good
      {{"test", "--"}, "qrx: no archive given"},
  };
  for (const Case& r : refused) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    PtyProcess& p = Qrx(r.args);
    EXPECT_EQ(p.status(), Exited(2)) << p.describe();
    EXPECT_EQ(p.stderrText().rfind(std::string(r.says) + "\n\nusage: qrx " + r.args[0], 0), 0u) << p.stderrText();
  }
}

}  // namespace
}  // namespace qrx::e2e
