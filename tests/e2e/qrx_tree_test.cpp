// qrx with folders, end to end: `qrx create` of a tree and of ".", -x on
// the command line, `qrx list` of the paths with folders and executables
// marked, and a real tree through `qrx test`, `qrx extract` and the stub,
// back byte for byte with its folders and execute bits.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <sstream>

#include "decode/crc32.h"
#include "harness.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;


std::string CrcHex(const std::string& content) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", Crc32(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  return text;
}

// WriteFile, with the folders it needs made first.
void Put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  WriteFile(path, bytes);
}

mode_t Umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class QrxTree : public E2eTest {
 protected:
  PtyProcess& Tool(std::vector<std::string> args, fs::path cwd = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.controllingTty = false;
    o.stdinFrom = StdinFrom::DevNull;
    o.env.push_back("TZ=UTC");
    if (!cwd.empty()) o.cwd = cwd;
    PtyProcess& p = launch(StubPath().parent_path() / "qrx", o);
    p.waitForExit(std::chrono::seconds(60));
    return p;
  }

  // The names `qrx list` shows, from the column the heading names.
  std::vector<std::string> Listed(const fs::path& archive) {
    PtyProcess& l = Tool({"list", archive.string()});
    EXPECT_EQ(l.status(), Exited(0)) << l.describe();
    std::istringstream lines(l.stdoutText());
    std::string line;
    std::getline(lines, line);
    const size_t at = line.find("Name");
    std::vector<std::string> names;
    while (std::getline(lines, line)) names.push_back(line.size() > at ? line.substr(at) : line);
    if (!names.empty()) names.pop_back();  // the total
    return names;
  }

  // A real tree to pack: a copy of /usr/share/doc/bash when the system has
  // it, else a made one; with an executable, an empty folder, a deep
  // folder, one base name in several folders and a link to a file added.
  fs::path RealTree() {
    const fs::path tree = work("bash-doc");
    if (fs::is_directory("/usr/share/doc/bash")) {
      fs::copy("/usr/share/doc/bash", tree, fs::copy_options::recursive);
    } else {
      std::string text;
      for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of the manual\n";
      Put(tree / "README", text);
      Put(tree / "examples" / "loadables.txt", text.substr(100));
    }
    Put(tree / "tools" / "run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(tree / "tools" / "run.sh", fs::perms(0755));
    fs::create_directories(tree / "empty");
    Put(tree / "deep" / "er" / "and deeper" / "same", "deep same");
    Put(tree / "tools" / "same", "tools same");
    fs::create_symlink("run.sh", tree / "tools" / "link to run.sh");
    return tree;
  }
};

// What a tree should come back as: each path under `root` (stored under
// `name`), folders before their contents, names in byte order; links to
// files as files, links to folders left out.
void Walk(const fs::path& root, const std::string& name, std::vector<std::pair<std::string, fs::path>>& out) {
  out.emplace_back(name, root);
  if (!fs::is_directory(root)) return;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const fs::path p = root / n;
    if (fs::is_symlink(p) && fs::is_directory(p)) continue;
    Walk(p, name + "/" + n, out);
  }
}

// The list of a tree: the attribute column two wider, D for a folder and
// x for an executable; sizes, times and CRC-32s as for files; create's
// summary counts the folders apart and warns about a link to a folder.
TEST_F(QrxTree, ListShowsPathsFoldersAndExecutables) {
  const fs::path w = workDir();
  Put(w / "proj" / "README", "read me\n");
  Put(w / "proj" / "bin" / "run", "#!/bin/sh\necho hi\n");
  Put(w / "proj" / "ro", "ro");
  fs::create_directories(w / "proj" / "empty");
  fs::create_directory_symlink("bin", w / "proj" / "lib");
  fs::permissions(w / "proj" / "bin" / "run", fs::perms(0755));
  fs::permissions(w / "proj" / "ro", fs::perms(0444));
  struct utimbuf t{981173106, 981173106};  // 2001-02-03 04:05:06 UTC
  for (const char* p : {"proj/README", "proj/bin/run", "proj/ro", "proj/empty", "proj/bin", "proj"})
    utime((w / p).c_str(), &t);
  PtyProcess& c = Tool({"create", "--container", "-o", "t.qrx", "proj"});
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  EXPECT_EQ(c.stderrText(), "qrx: warning: proj/lib is a link to a folder; left out\n");
  const std::string size = std::to_string(fs::file_size(w / "t.qrx"));
  EXPECT_EQ(c.stdoutText(), "t.qrx: 3 files, 3 folders, 28 bytes in " + size + " bytes (0 of them the stub)\n");
  PtyProcess& l = Tool({"list", "t.qrx"});
  ASSERT_EQ(l.status(), Exited(0)) << l.describe();
  const std::string when = "2001-02-03 04:05:06";
  EXPECT_EQ(l.stdoutText(), "      Size  Date       Time      Attr    CRC-32    Name\n"
                            "         0  " + when + "  ----D-  00000000  proj\n"
                            "         8  " + when + "  ---A--  " + CrcHex("read me\n") + "  proj/README\n"
                            "         0  " + when + "  ----D-  00000000  proj/bin\n"
                            "        18  " + when + "  ---A-x  " + CrcHex("#!/bin/sh\necho hi\n") + "  proj/bin/run\n"
                            "         0  " + when + "  ----D-  00000000  proj/empty\n"
                            "         2  " + when + "  R--A--  " + CrcHex("ro") + "  proj/ro\n"
                            "        28  6 entries, container at offset 0, " + size + " bytes in all\n");
}

// "." stores what the current folder holds, without a folder of its own,
// and never the archive being written there; -x leaves out by a name or a
// stored path, a folder with everything in it; a folder refused for what
// it holds writes nothing.
TEST_F(QrxTree, DotAndExcludePatternsOnTheCommandLine) {
  const fs::path w = workDir();
  Put(w / "main.c", "int main;");
  Put(w / "main.o", "obj");
  Put(w / "build" / "out.o", "obj");
  Put(w / "doc" / "guide.txt", "guide");
  Put(w / "doc" / "old.log", "log");
  PtyProcess& first = Tool({"create", "-o", "src.sfx", "-x", "*.o", "--exclude", "build", "-x", "doc/*.log", "."});
  ASSERT_EQ(first.status(), Exited(0)) << first.describe();
  EXPECT_EQ(first.stderrText(), "");
  EXPECT_EQ(Listed(w / "src.sfx"), (std::vector<std::string>{"doc", "doc/guide.txt", "main.c"}));

  PtyProcess& again = Tool({"create", "-o", "src.sfx", "./"});
  ASSERT_EQ(again.status(), Exited(0)) << again.describe();
  EXPECT_EQ(again.stderrText(), "qrx: warning: ./src.sfx is the archive being written; left out\n");
  EXPECT_EQ(Listed(w / "src.sfx"), (std::vector<std::string>{"build", "build/out.o", "doc", "doc/guide.txt",
                                                             "doc/old.log", "main.c", "main.o"}));

  ASSERT_EQ(mkfifo((w / "doc" / "pipe").c_str(), 0644), 0);
  const std::vector<uint8_t> before = FileBytes(w / "src.sfx");
  PtyProcess& refused = Tool({"create", "-o", "src.sfx", "doc", "main.c"});
  EXPECT_EQ(refused.status(), Exited(1)) << refused.describe();
  EXPECT_EQ(refused.stderrText(), "qrx: doc/pipe is not a regular file\nqrx: nothing written\n");
  EXPECT_TRUE(FileBytes(w / "src.sfx") == before);
  EXPECT_EQ(DirNames(w), (std::set<std::string>{"main.c", "main.o", "build", "doc", "src.sfx"}));
}

// A folder that cannot be read is refused by its path and the reason, and
// nothing is written. Run as nobody, so that root's reach does not hide it.
TEST_F(QrxTree, AnUnreadableFolderIsRefused) {
  Put(work("tree/ok"), "ok");
  Put(work("tree/locked/secret"), "secret");
  fs::permissions(work("tree/locked"), fs::perms::none);
  const fs::path bin = work("bin");
  fs::create_directories(bin);
  fs::copy_file(StubPath().parent_path() / "qrx", bin / "qrx");
  fs::permissions(bin / "qrx", fs::perms(0755));
  RunOptions o;
  o.args = {"create", "--container", "-o", "out.qrx", "tree"};
  o.controllingTty = false;
  o.stdinFrom = StdinFrom::DevNull;
  o.unprivileged = true;
  PtyProcess& p = launch(bin / "qrx", o);
  EXPECT_EQ(p.waitForExit(), Exited(1)) << p.describe();
  fs::permissions(work("tree/locked"), fs::perms::owner_all);
  EXPECT_EQ(p.stderrText(), "qrx: tree/locked: Permission denied\nqrx: nothing written\n");
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"tree", "bin"}));
}

// A real tree: list shows every path, folders first, in byte order.
TEST_F(QrxTree, ARealTreeIsListedInOrder) {
  const fs::path tree = RealTree();
  PtyProcess& c = Tool({"create", "-o", "doc.sfx", tree.filename().string()});
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  std::vector<std::pair<std::string, fs::path>> expected;
  Walk(tree, tree.filename().string(), expected);
  std::vector<std::string> names;
  for (const auto& e : expected) names.push_back(e.first);
  EXPECT_EQ(Listed(work("doc.sfx")), names);
}

// `qrx test` decodes a tree's files and checks them, writing nothing.
TEST_F(QrxTree, TestPassesOnATree) {
  const fs::path tree = RealTree();
  ASSERT_EQ(Tool({"create", "-o", "doc.sfx", tree.filename().string()}).status(), Exited(0));
  const std::set<std::string> before = DirNames(workDir());
  PtyProcess& t = Tool({"test", "doc.sfx"});
  EXPECT_EQ(t.status(), Exited(0)) << t.describe();
  EXPECT_NE(t.stdoutText().find("All files OK !"), std::string::npos) << t.stdoutText();
  EXPECT_EQ(DirNames(workDir()), before);
}

// `qrx extract -C DIR` and the stub itself give the tree back: every file
// byte for byte, every folder (the empty one too), the execute bit where
// the file had it (as far as read permission and the umask allow) and
// nowhere else.
TEST_F(QrxTree, ExtractAndTheStubGiveTheTreeBackWithItsModes) {
  const fs::path tree = RealTree();
  ASSERT_EQ(Tool({"create", "-o", "doc.sfx", tree.filename().string()}).status(), Exited(0));
  std::vector<std::pair<std::string, fs::path>> expected;
  Walk(tree, tree.filename().string(), expected);

  const fs::path into = work("into");
  fs::create_directories(into);
  PtyProcess& x = Tool({"extract", "-C", into.string(), "doc.sfx"});
  ASSERT_EQ(x.status(), Exited(0)) << x.describe();

  const fs::path run = work("run");
  fs::create_directories(run);
  fs::copy_file(work("doc.sfx"), run / "doc.sfx");
  RunOptions o;
  o.cwd = run;
  PtyProcess& s = launch("./doc.sfx", o);
  ASSERT_TRUE(s.waitForText(StartPrompt)) << s.describe();
  s.typeKeys("\r");
  ASSERT_EQ(s.waitForExit(std::chrono::seconds(60)), Exited(0)) << s.describe();
  fs::remove(run / "doc.sfx");

  for (const fs::path& out : {into, run}) {
    SCOPED_TRACE(out.filename().string());
    size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      (void)e;
      ++count;
    }
    EXPECT_EQ(count, expected.size()) << "no more and no less than the tree";
    for (const auto& [name, source] : expected) {
      SCOPED_TRACE(name);
      const fs::path got = out / name;
      if (fs::is_directory(source)) {
        EXPECT_TRUE(fs::is_directory(got));
        continue;
      }
      ASSERT_TRUE(fs::is_regular_file(got));
      EXPECT_TRUE(FileBytes(got) == FileBytes(source));
      struct stat from{}, to{};
      ASSERT_EQ(stat(source.c_str(), &from), 0);
      ASSERT_EQ(lstat(got.c_str(), &to), 0);
      const mode_t read = to.st_mode & 0444;
      const mode_t exec = (from.st_mode & S_IXUSR) ? (read >> 2) & ~Umask() : 0;
      EXPECT_EQ(to.st_mode & 0111, exec) << std::oct << from.st_mode << " came back as " << to.st_mode;
    }
  }
}

}  // namespace
}  // namespace qrx::e2e
