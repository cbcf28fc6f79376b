// The qrx tool end to end: archives made by `qrx create` at every level
// round-trip through the real stub under a pseudo-terminal and through
// `qrx test` and `qrx extract`; every refusal writes nothing; `list` shows a
// known archive; `--stub` picks the stub, and `list` and `test` name the one
// an archive carries; `test` names the damaged entries; `test` and
// `extract` stop where an archive ends, and `extract` reports a name it
// cannot take and goes on, as the stub does.
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <signal.h>
#include <utime.h>

#include <fstream>
#include <map>
#include <random>
#include <cstring>
#include <thread>

#include "archive/container_writer.h"
#include "decode/crc32.h"
#include "format/version.h"
#include "harness.h"
#include "test_archives.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

fs::path Qrx() { return StubPath().parent_path() / "qrx"; }

// qrx extract writes an entry's bytes on a second thread when it has a
// second processor, and on its own thread when not. While one of these
// lives, what this test starts runs on one processor only (it inherits the
// test's affinity), so the second way is the one taken.
class OneProcessor {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof was_, &was_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &was_)) {
        CPU_SET(cpu, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof was_, &was_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t was_;
};

std::string CrcHex(const std::string& content) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", Crc32(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  return text;
}

class QrxTool : public E2eTest {
 protected:
  // Runs qrx with no terminal; stdin from `input`.
  PtyProcess& Tool(std::vector<std::string> args, const std::string& input = "", fs::path cwd = {}) {
    return ToolAt(Qrx(), std::move(args), input, std::move(cwd));
  }

  // Runs that copy of qrx, as Tool does.
  PtyProcess& ToolAt(const fs::path& qrx, std::vector<std::string> args, const std::string& input = "",
                     fs::path cwd = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.controllingTty = false;
    o.stdinFrom = StdinFrom::Bytes;
    o.stdinBytes = input;
    o.env.push_back("TZ=UTC");
    if (!cwd.empty()) o.cwd = cwd;
    PtyProcess& p = launch(qrx, o);
    p.waitForExit(std::chrono::seconds(60));
    return p;
  }

  // A copy of qrx in a folder of its own, with the stubs beside it given
  // as (file name, bytes); returns the copy's path.
  fs::path QrxWithStubs(const std::string& folder, const std::map<std::string, std::vector<uint8_t>>& stubs) {
    fs::path bin = Dir(folder);
    fs::copy_file(Qrx(), bin / "qrx", fs::copy_options::overwrite_existing);
    for (const auto& [name, bytes] : stubs) WriteFile(bin / name, std::string(bytes.begin(), bytes.end()));
    return bin / "qrx";
  }

  fs::path Dir(const std::string& name) {
    fs::path d = workDir().parent_path() / name;
    fs::create_directories(d);
    return d;
  }

  // qrx and the stub beside it, copied into a folder of this test's that
  // every user can reach: the build may lie where only its owner can (a
  // clone under /root or in a folder of mktemp -d).
  fs::path ReachableQrx() {
    fs::path bin = Dir("bin");
    fs::permissions(bin, fs::perms(0755));
    for (const fs::path& program : {Qrx(), StubPath()}) {
      fs::copy_file(program, bin / program.filename(), fs::copy_options::overwrite_existing);
      fs::permissions(bin / program.filename(), fs::perms(0755));
    }
    return bin / Qrx().filename();
  }
};

// A sealed stub of 512 bytes that passes for a Windows one: an MZ header
// whose offset at 0x3C leads to "PE\0\0", and the ArchiveOffset record.
std::vector<uint8_t> FakeWindowsStub() {
  std::vector<uint8_t> stub(512, 0);
  stub[0] = 'M', stub[1] = 'Z', stub[0x3C] = 0x80, stub[0x80] = 'P', stub[0x81] = 'E';
  std::span<const uint8_t> mark = ArchiveOffsetMark();
  std::copy(mark.begin(), mark.end(), stub.begin() + 0x100);
  stub[0x100 + mark.size() + 1] = 512 >> 8;
  return stub;
}

// Contents that test the encoder and the decoder from all sides.
std::map<std::string, std::string> SampleSet() {
  std::map<std::string, std::string> files;
  std::mt19937 rng(42);
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
  };
  for (const char* header : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/unistd.h"})
    if (fs::exists(header)) files[fs::path(header).filename().string()] = FileText(header);
  std::string text;
  while (text.size() < 300000)
    text += "The window fills downward and moves 4096 bytes when it is full; line " +
            std::to_string(rng() % 5000) + ".\n";
  files["long text.txt"] = text;
  files["noise.bin"] = random(70000);
  files["run.bin"] = std::string(100000, 'A');
  files["zeros.txt"] = std::string(5000, '0');  // the window's own filling
  files["empty"] = "";
  files["k1000"] = random(1000);
  files["k4096"] = text.substr(0, 4096);
  files["k4097"] = text.substr(1, 4097);
  for (int i = 0; i < 40; ++i) files["small" + std::to_string(i)] = text.substr(size_t(i * 37), size_t(i % 9));
  std::string mixed;
  while (mixed.size() < 1500000) mixed += (rng() % 3 ? text.substr(rng() % 200000, 3000) : random(2000));
  files["mixed.dat"] = mixed;
  files["ls"] = FileText("/bin/ls");  // a real binary
  return files;
}

TEST_F(QrxTool, RoundTripsAtEveryLevel) {
  const auto files = SampleSet();
  fs::path src = Dir("src");
  std::vector<std::string> args;
  for (const auto& [name, content] : files) {
    WriteFile(src / name, content);
    args.push_back((src / name).string());
  }
  for (std::string level : {"fast", "normal", "best"}) {
    SCOPED_TRACE(level);
    fs::path sfx = Dir("out") / (level + ".sfx");
    std::vector<std::string> create = {"create", "-o", sfx.string(), "--level", level};
    create.insert(create.end(), args.begin(), args.end());
    PtyProcess& c = Tool(create);
    ASSERT_EQ(c.status(), Exited(0)) << c.describe();

    PtyProcess& t = Tool({"test", sfx.string()});
    EXPECT_EQ(t.status(), Exited(0)) << t.describe();
    EXPECT_NE(t.stdoutText().find("All files OK !"), std::string::npos);

    fs::path into = Dir("extract-" + level);
    PtyProcess& x = Tool({"extract", "-C", into.string(), sfx.string()});
    EXPECT_EQ(x.status(), Exited(0)) << x.describe();

    // The real stub under the terminal, in a fresh folder.
    fs::path run = Dir("run-" + level);
    fs::copy_file(sfx, run / "archive.sfx");
    RunOptions o;
    o.cwd = run;
    PtyProcess& s = launch("./archive.sfx", o);
    ASSERT_TRUE(s.waitForText(StartPrompt)) << s.describe();
    s.typeKeys("\r");
    EXPECT_EQ(s.waitForExit(std::chrono::seconds(60)), Exited(0)) << s.describe();

    for (const auto& [name, content] : files) {
      EXPECT_EQ(FileText(into / name), content) << name;
      EXPECT_EQ(FileText(run / name), content) << name;
    }
    EXPECT_EQ(DirNames(into).size(), files.size());  // no list file or temporary left
  }
}

TEST_F(QrxTool, RefusalsWriteNothing) {
  fs::path src = Dir("src");
  WriteFile(src / "fine", "fine");
  fs::create_directories(src / "folder");
  ASSERT_EQ(mkfifo((src / "folder" / "pipe").c_str(), 0644), 0);
  WriteFile(src / "c:colon", "x");
  WriteFile(src / "back\\slash", "x");
  WriteFile(src / "line\nfeed", "x");
  fs::create_directories(src / "a");
  fs::create_directories(src / "b");
  WriteFile(src / "a" / "twin", "1");
  WriteFile(src / "b" / "twin", "2");
  {
    std::ofstream big(src / "big");
    big.close();
    fs::resize_file(src / "big", uint64_t(1) << 31);  // sparse
  }
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* says;
  } cases[] = {
      {"a pipe in a folder", {"fine", "folder"}, "folder/pipe is not a regular file"},
      {"a colon", {"fine", "c:colon"}, "would not create"},
      {"a backslash", {"back\\slash"}, "would not create"},
      {"a line feed", {"line\nfeed"}, "would not create"},
      {"two of one name", {"a/twin", "b/twin"}, "a second entry named 'twin'"},
      {"2 GiB", {"big"}, "2 GiB or larger"},
      {"missing", {"fine", "absent"}, "No such file"},
      {"dot, holding bad names", {"."}, "./c:colon has a name with '\\', ':' or a line feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"create", "-o", "out.sfx"};
    for (const auto& f : c.files) args.push_back(f);
    PtyProcess& p = Tool(args, "", src);
    EXPECT_EQ(p.status(), Exited(1)) << p.describe();
    EXPECT_NE(p.stderrText().find(c.says), std::string::npos) << p.stderrText();
    EXPECT_NE(p.stderrText().find("nothing written"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(src))
      EXPECT_TRUE(entry.path().filename().string().rfind("out", 0) != 0 &&
                  entry.path().filename().string().rfind(".qrx-", 0) != 0)
          << entry.path();
  }
}

// Files whose size is not the one their check saw: /proc files say 0 bytes
// and hold more (growing), sysfs files say 4096 and hold fewer (shrinking).
// Both are refused when they are read, whatever the level, and neither the
// archive nor its temporary file is left behind.
TEST_F(QrxTool, FileChangedWhileReadIsRefused) {
  fs::path src = Dir("src");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  WriteFile(src / "before", text);  // large enough to be read in more than one piece
  WriteFile(src / "after", "after");
  struct Case {
    const char* what;
    const char* file;
  } cases[] = {
      {"grown", "/proc/version"},
      {"shrunk", "/sys/devices/system/cpu/online"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.file)) {
      ADD_FAILURE() << c.file << " is missing; this case is not covered here";
      continue;
    }
    if (std::string(c.what) == "shrunk" && FileText(c.file).size() == fs::file_size(c.file)) continue;
    for (std::string level : {"fast", "best"}) {
      std::string out = "out" + std::to_string(run++) + ".sfx";
      PtyProcess& p = Tool({"create", "--level", level, "-o", out, "before", c.file, "after"}, "", src);
      EXPECT_EQ(p.status(), Exited(1)) << p.describe();
      EXPECT_NE(p.stderrText().find(std::string(c.file) + ": changed while it was read"), std::string::npos)
          << p.stderrText();
      EXPECT_NE(p.stderrText().find("nothing written"), std::string::npos);
      EXPECT_EQ(DirNames(src), (std::set<std::string>{"before", "after"}));
    }
  }
}

// The progress bar is for terminals only: with standard error a file, a
// create that takes a while writes nothing there, and the summary goes to
// standard output as before.
TEST_F(QrxTool, NoProgressBarWithoutATerminal) {
  fs::path src = Dir("src");
  std::mt19937 rng(7);
  std::string data;
  while (data.size() < 6000000) data += "row " + std::to_string(rng() % 100000) + " of the table\n";
  WriteFile(src / "table", data);
  PtyProcess& c = Tool({"create", "--container", "-o", "t.qrx", "table"}, "", src);
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  EXPECT_EQ(c.stderrText(), "");
  EXPECT_NE(c.stdoutText().find("t.qrx: 1 files, " + std::to_string(data.size()) + " bytes in"), std::string::npos)
      << c.stdoutText();
}

TEST_F(QrxTool, UnreadableFileIsRefused) {
  fs::path src = Dir("src");
  WriteFile(src / "secret", "x");
  fs::permissions(src / "secret", fs::perms::none);
  fs::permissions(src, fs::perms::all);
  RunOptions o;
  o.args = {"create", "-o", (src / "out.sfx").string(), (src / "secret").string()};
  o.controllingTty = false;
  o.stdinFrom = StdinFrom::DevNull;
  o.unprivileged = true;
  PtyProcess& p = launch(ReachableQrx(), o);
  EXPECT_EQ(p.waitForExit(), Exited(1)) << p.describe();
  EXPECT_NE(p.stderrText().find("Permission denied"), std::string::npos) << p.stderrText();
  EXPECT_FALSE(fs::exists(src / "out.sfx"));
}

TEST_F(QrxTool, ListShowsAKnownArchive) {
  fs::path src = Dir("src");
  WriteFile(src / "alpha.txt", "alpha\n");
  WriteFile(src / "With blanks.doc", std::string(1435, 'w'));
  WriteFile(src / "ro", "");
  fs::permissions(src / "ro", fs::perms::owner_read);
  struct utimbuf t {981173106, 981173106};  // 2001-02-03 04:05:06 UTC
  for (const char* n : {"alpha.txt", "With blanks.doc", "ro"}) utime((src / n).c_str(), &t);
  PtyProcess& c = Tool({"create", "--container", "-o", "known.qrx", "alpha.txt", "With blanks.doc", "ro"}, "", src);
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  PtyProcess& l = Tool({"list", "known.qrx"}, "", src);
  ASSERT_EQ(l.status(), Exited(0)) << l.describe();
  EXPECT_EQ(l.stdoutText(),
            "      Size  Date       Time      Attr  CRC-32    Name\n"
            "         6  2001-02-03 04:05:06  ---A  " +
                CrcHex("alpha\n") +
                "  alpha.txt\n"
                "      1435  2001-02-03 04:05:06  ---A  " +
                CrcHex(std::string(1435, 'w')) +
                "  With blanks.doc\n"
                "         0  2001-02-03 04:05:06  R--A  00000000  ro\n"
                "      1441  3 entries, container at offset 0, " +
                std::to_string(fs::file_size(src / "known.qrx")) + " bytes in all\n");
}

TEST_F(QrxTool, TimesOutsideTheDosRangeAreClampedWithAWarning) {
  fs::path src = Dir("src");
  WriteFile(src / "old", "1970");
  WriteFile(src / "late", "2200");
  WriteFile(src / "odd", "odd second");
  struct utimbuf old {0, 0}, late {7258118400, 7258118400}, odd {981173107, 981173107};  // 1970, 2200, :07
  utime((src / "old").c_str(), &old);
  utime((src / "late").c_str(), &late);
  utime((src / "odd").c_str(), &odd);
  PtyProcess& c = Tool({"create", "--container", "-o", "t.qrx", "old", "late", "odd"}, "", src);
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  EXPECT_NE(c.stderrText().find("old: time outside 1980..2107, stored as 1980-01-01 00:00:00"), std::string::npos)
      << c.stderrText();
  EXPECT_NE(c.stderrText().find("late: time outside 1980..2107, stored as 2107-12-31 23:59:58"), std::string::npos);
  PtyProcess& l = Tool({"list", "t.qrx"}, "", src);
  EXPECT_NE(l.stdoutText().find("2001-02-03 04:05:06  ---A"), std::string::npos) << l.stdoutText();  // 2-second steps
}

// A name that the Windows stub will not create gets a warning of its own,
// in the order given, with or without a stub; the archive holds it all the
// same, and extracting on Linux creates it.
TEST_F(QrxTool, NamesTheWindowsStubWillNotCreateAreWarnedAboutAndKept) {
  fs::path src = Dir("src");
  const std::vector<std::string> names = {"plain.txt", "notes.", "CON.txt", "a<b", "tab\there", "COM10"};
  for (const std::string& name : names) WriteFile(src / name, "content of " + name);
  const std::string will = "; the Windows stub will not create it\n";
  const std::string warnings =
      "qrx: warning: 'notes.' ends in a dot, which Windows would drop" + will +
      "qrx: warning: 'CON.txt' is a device name on Windows" + will +
      "qrx: warning: 'a<b' holds '<', which Windows does not allow in a file name" + will +
      "qrx: warning: 'tab?here' holds the control byte 0x09, which Windows does not allow in a file name" + will;
  for (bool container : {false, true}) {
    SCOPED_TRACE(container ? "bare container" : "self-extracting");
    const std::string out = container ? "w.qrx" : "w.sfx";
    std::vector<std::string> args = {"create", "-o", out};
    if (container) args.push_back("--container");
    args.insert(args.end(), names.begin(), names.end());
    PtyProcess& c = Tool(args, "", src);
    ASSERT_EQ(c.status(), Exited(0)) << c.describe();
    EXPECT_EQ(c.stderrText(), warnings);
    fs::path into = Dir(std::string("into-") + out);
    PtyProcess& x = Tool({"extract", "-C", into.string(), (src / out).string()});
    EXPECT_EQ(x.status(), Exited(0)) << x.describe();
    for (const std::string& name : names) EXPECT_EQ(FileText(into / name), "content of " + name) << name;
  }
}

// With --stub dos the warnings are the DOS stub's alone: for each name or
// folder name that is not an 8.3 name DOS keeps as it is, and each DOS
// device name; none for a Windows device DOS does not have. Any other stub,
// or --container (no stub written), keeps the Windows warnings. The archive
// holds every name all the same.
TEST_F(QrxTool, WithTheDosStubTheWarningsAreTheDosStubs) {
  fs::path src = Dir("src");
  const std::vector<std::string> names = {"PLAIN.TXT", "longername.txt", "CON.TXT", "notes.", "COM5", "a<b", "docs"};
  for (const std::string& name : names)
    if (name != "docs") WriteFile(src / name, "content of " + name);
  fs::create_directory(src / "docs");
  WriteFile(src / "docs" / "README.TXT", "read me");
  WriteFile(src / "docs" / "long_name.text", "long");
  const std::string dos = "; the DOS stub will not create it\n", windows = "; the Windows stub will not create it\n";
  const std::string dosWarnings =
      "qrx: warning: 'longername.txt' is not an 8.3 name DOS keeps as it is" + dos +
      "qrx: warning: 'CON.TXT' is a device name on DOS" + dos +
      "qrx: warning: 'notes.' is not an 8.3 name DOS keeps as it is" + dos +
      "qrx: warning: 'a<b' is not an 8.3 name DOS keeps as it is" + dos +
      "qrx: warning: 'docs/long_name.text': 'long_name.text' is not an 8.3 name DOS keeps as it is" + dos;
  const std::string windowsWarnings =
      "qrx: warning: 'CON.TXT' is a device name on Windows" + windows +
      "qrx: warning: 'notes.' ends in a dot, which Windows would drop" + windows +
      "qrx: warning: 'COM5' is a device name on Windows" + windows +
      "qrx: warning: 'a<b' holds '<', which Windows does not allow in a file name" + windows;
  struct Case {
    std::vector<std::string> options;
    std::string warnings;
  } cases[] = {
      {{"--stub", "dos", "-o", "D.EXE"}, dosWarnings},
      {{"--stub", "dos", "--container", "-o", "d.qrx"}, windowsWarnings},
      {{"--stub", "windows", "-o", "w.exe"}, windowsWarnings},
      {{"--stub", "linux", "-o", "l.sfx"}, windowsWarnings},
  };
  for (const Case& c : cases) {
    const std::string out = c.options.back();
    SCOPED_TRACE(out);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), names.begin(), names.end());
    PtyProcess& p = Tool(args, "", src);
    ASSERT_EQ(p.status(), Exited(0)) << p.describe();
    EXPECT_EQ(p.stderrText(), c.warnings);
    PtyProcess& l = Tool({"list", out}, "", src);
    ASSERT_EQ(l.status(), Exited(0)) << l.describe();
    for (const char* name : {"longername.txt", "CON.TXT", "notes.", "docs/long_name.text"})
      EXPECT_NE(l.stdoutText().find(name), std::string::npos) << name << "\n" << l.stdoutText();
  }
}

TEST_F(QrxTool, TestNamesTheDamagedEntries) {
  fs::path src = Dir("src");
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i) + "\n";
  WriteFile(src / "first", text);
  WriteFile(src / "second", text.substr(100));
  WriteFile(src / "third", "tail");
  PtyProcess& c = Tool({"create", "-o", "a.sfx", "first", "second", "third"}, "", src);
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  std::vector<uint8_t> bytes = FileBytes(src / "a.sfx");
  bytes[bytes.size() - 40] ^= 0x55;  // inside the stream, late: the last entries
  WriteFile(src / "a.sfx", std::string(bytes.begin(), bytes.end()));
  PtyProcess& t = Tool({"test", "a.sfx"}, "", src);
  EXPECT_EQ(t.status(), Exited(1)) << t.describe();
  const std::string out = t.stdoutText();
  EXPECT_NE(out.find("first              Done !"), std::string::npos) << out;
  EXPECT_NE(out.find("CRC ERROR !"), std::string::npos) << out;
  EXPECT_NE(out.find(" Errors found !"), std::string::npos) << out;
  EXPECT_EQ(DirNames(src), (std::set<std::string>{"first", "second", "third", "a.sfx"}));
}

// Far down the screen, where every row scrolls it and the rows seen have
// long left the screen model's grid, every row is what it is near the top:
// the plain rows before, and after them names that wrap at the last
// column, a wide character that moves to the next row from the last column
// or ends in it, a long name's row of its own.
TEST_F(QrxTool, RowsFarDownTheScreenAreThoseNearTheTop) {
  fs::path src = Dir("src");
  auto repeat = [](const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
  };
  const std::vector<std::string> names = {
      std::string(79, 'w') + "\u65E5",        // wide, from the last column: to the next row first
      std::string(78, 'v') + "\u65E5" + "x",  // wide, ending in the last column
      std::string(85, 'u'),                   // bytes past the last column
      repeat("\u65E5", 45),                   // two rows and a half of wide characters
      repeat("\u00E9", 20),                   // long: a row of its own
      "short"};
  for (const std::string& name : names) WriteFile(src / name, name);
  auto rows = [&](int fillers) {
    std::vector<std::string> args = {"create", "-o", "a.sfx"};
    for (int i = 0; i < fillers; ++i) {
      const std::string filler = "f" + std::to_string(1000 + i);
      WriteFile(src / filler, filler);
      args.push_back(filler);
    }
    args.insert(args.end(), names.begin(), names.end());
    PtyProcess& c = Tool(args, "", src);
    EXPECT_EQ(c.status(), Exited(0)) << c.describe();
    PtyProcess& t = Tool({"test", "a.sfx"}, "", src);
    EXPECT_EQ(t.status(), Exited(0)) << t.describe();
    return t.stdoutText();
  };
  const std::string top = rows(0);
  const size_t start = top.find("\n\n");  // the rows begin after the stub line and a blank row
  ASSERT_NE(start, std::string::npos) << top;
  const std::string entries = top.substr(start + 2);
  ASSERT_NE(entries.find(repeat("\u65E5", 40) + "\n"), std::string::npos) << entries;
  for (int fillers : {100, 150, 230, 333}) {
    std::string expected = top.substr(0, start + 2);
    for (int i = 0; i < fillers; ++i) expected += "f" + std::to_string(1000 + i) + std::string(14, ' ') + "Done !\n";
    EXPECT_EQ(rows(fillers), expected + entries) << fillers << " entries before them";
  }
}

TEST_F(QrxTool, ExtractOverwritePolicies) {
  fs::path src = Dir("src");
  WriteFile(src / "one", "new one");
  WriteFile(src / "two", "new two");
  ASSERT_EQ(Tool({"create", "-o", "a.sfx", "one", "two"}, "", src).status(), Exited(0));
  struct Case {
    std::vector<std::string> options;
    std::string keys, one, two;
  } cases[] = {
      {{"--overwrite", "never"}, "", "old", "old"},
      {{"--overwrite", "always"}, "", "new one", "new two"},
      {{}, "yn", "new one", "old"},
      {{"--overwrite", "ask"}, "a", "new one", "new two"},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path into = Dir("into" + std::to_string(n++));
    WriteFile(into / "one", "old");
    WriteFile(into / "two", "old");
    std::vector<std::string> args = {"extract", "-C", into.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((src / "a.sfx").string());
    PtyProcess& p = Tool(args, c.keys);
    EXPECT_EQ(p.status(), Exited(0)) << p.describe();
    EXPECT_EQ(FileText(into / "one"), c.one);
    EXPECT_EQ(FileText(into / "two"), c.two);
  }
}

// Started with standard input, output and error closed, qrx gives them
// /dev/null before it opens anything: the rows it shows go nowhere, never
// into a file it extracts.
TEST_F(QrxTool, ExtractWithClosedStandardDescriptorsWritesExactFiles) {
  fs::path src = Dir("src");
  const std::map<std::string, std::string> files = {
      {"one", "one"}, {"two", std::string(5000, '2')}, {"three", ""}, {"four", "four"}, {"five", "5"}};
  std::vector<std::string> create = {"create", "-o", "five.sfx"};
  for (const auto& [name, content] : files) {
    WriteFile(src / name, content);
    create.push_back(name);
  }
  ASSERT_EQ(Tool(create, "", src).status(), Exited(0));
  fs::path into = Dir("into");
  WriteFile(into / "two", "old two");
  RunOptions o;
  o.args = {"extract", "-C", into.string(), "--overwrite", "always", (src / "five.sfx").string()};
  o.controllingTty = false;
  o.stdinFrom = StdinFrom::DevNull;
  o.closedDescriptors = {0, 1, 2};
  PtyProcess& p = launch(Qrx(), o);
  EXPECT_EQ(p.waitForExit(), Exited(0)) << p.describe();
  for (const auto& [name, content] : files) EXPECT_EQ(FileText(into / name), content) << name;
  EXPECT_EQ(DirNames(into).size(), files.size());
}

// `test` and `extract` run the stub's core, so they report refused names as
// it does: on each row, counted below the summary, exit code 1. `test`
// writes nothing anywhere and judges names alone (it has no folder to
// write into, so the archive's own name is no refusal there); `extract`
// into the archive's own folder refuses the archive's name too.
TEST_F(QrxTool, TestAndExtractReportRefusedNames) {
  const bool absoluteWasThere = fs::exists("/tmp/x/evil2");
  fs::path src = Dir("src");
  fs::create_directories(src / "sub");
  std::vector<FileContent> files;
  for (const char* name : {"../evil1", "/tmp/x/evil2", "sub/evil3", "..", ".", "c:foo", "a\\b", "QRX3TMP.$$$",
                           "a.sfx", "good"}) {
    const std::string content = std::string("content of ") + name;
    files.push_back({name, std::vector<uint8_t>(content.begin(), content.end()), DefaultDosTime, AttrArchive});
  }
  std::vector<ContainerEntry> entries = EntriesFor(files);
  entries[4].crc ^= 1;  // "."
  const std::vector<uint8_t> all = Concatenate(files);
  const std::vector<uint8_t> stream = EncodeLiteralsOnly(all);
  const std::vector<uint8_t> container = BuildContainer(entries, DefaultParameter, stream);
  std::vector<uint8_t> sfx = StubBytes();
  sfx.insert(sfx.end(), container.begin(), container.end());
  WriteFile(src / "a.sfx", std::string(sfx.begin(), sfx.end()));

  auto rows = [](bool selfRefused) {
    const std::string refused = "Refused: unsafe name !";
    std::string text = "\n";
    for (const auto& [name, verdict] : std::vector<std::pair<std::string, std::string>>{
             {"../evil1", refused}, {"/tmp/x/evil2", refused}, {"sub/evil3", refused}, {"..", refused},
             {".", "CRC ERROR !"}, {"c:foo", refused}, {"a\\b", refused}, {"QRX3TMP.$$$", refused},
             {"a.sfx", selfRefused ? refused : "Done !"}, {"good", "Done !"}})
      text += name + std::string(19 - name.size(), ' ') + verdict + "\n";
    return text + "1 Errors found !\n" + (selfRefused ? "9" : "8") + " names refused, not written !\n";
  };
  PtyProcess& t = Tool({"test", "a.sfx"}, "", src);
  EXPECT_EQ(t.status(), Exited(1)) << t.describe();
  EXPECT_EQ(t.stdoutText(), "stub: Linux, " + std::to_string(StubBytes().size()) + " bytes\n" + rows(false));
  PtyProcess& x = Tool({"extract", "-C", src.string(), (src / "a.sfx").string()});
  EXPECT_EQ(x.status(), Exited(1)) << x.describe();
  EXPECT_EQ(x.stdoutText(), rows(true));

  EXPECT_EQ(DirNames(src), (std::set<std::string>{"a.sfx", "sub", "good"}));
  EXPECT_EQ(FileText(src / "good"), "content of good");
  EXPECT_TRUE(fs::is_empty(src / "sub"));
  EXPECT_TRUE(FileBytes(src / "a.sfx") == sfx) << "the archive changed";
  EXPECT_FALSE(fs::exists(src.parent_path() / "evil1"));
  if (!absoluteWasThere) {
    EXPECT_FALSE(fs::exists("/tmp/x/evil2"));
  }
}

// Entries that declare 2^31 - 1 bytes over a stream of 12 (36 bytes in
// all for one entry): each fails where the archive ends, at once, and
// nothing is written.
TEST_F(QrxTool, TestAndExtractStopWhereTheArchiveEnds) {
  fs::path src = Dir("src");
  const std::vector<uint8_t> stream = {20, 0xFF, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00};
  for (int count : {1, 65535}) {
    SCOPED_TRACE(count);
    std::vector<ContainerEntry> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      entries[size_t(i)].name = "z" + std::to_string(i);
      entries[size_t(i)].size = 0x7FFFFFFFu;
    }
    const std::vector<uint8_t> container = BuildContainer(entries, stream[0], std::span(stream).subspan(1));
    WriteFile(src / "hostile.qrx", std::string(container.begin(), container.end()));
    const std::string summary = std::to_string(count) + " Errors found !\n";
    PtyProcess& t = Tool({"test", "hostile.qrx"}, "", src);
    EXPECT_EQ(t.status(), Exited(1)) << t.describe();
    EXPECT_TRUE(t.stdoutText().starts_with("\nz0                 CRC ERROR !\n")) << t.stdoutText().substr(0, 200);
    EXPECT_TRUE(t.stdoutText().ends_with(summary)) << t.stdoutText().substr(0, 200);
    fs::path into = Dir("into" + std::to_string(count));
    PtyProcess& x = Tool({"extract", "--overwrite", "always", "-C", into.string(), (src / "hostile.qrx").string()});
    EXPECT_EQ(x.status(), Exited(1)) << x.describe();
    EXPECT_TRUE(x.stdoutText().ends_with(summary));
    EXPECT_TRUE(fs::is_empty(into));
  }
}

// `extract` of an intact entry whose name cannot be taken: a folder that
// appears under it while the question waits, or (as root) another user's
// file in a sticky folder. The row says so, the run counts it, leaves no
// temporary and extracts the entries after it.
TEST_F(QrxTool, ExtractReportsANameItCannotTakeAndGoesOn) {
  fs::path src = Dir("src");
  WriteFile(src / "taken.txt", "new taken");
  WriteFile(src / "after.txt", "after");
  ASSERT_EQ(Tool({"create", "-o", "a.sfx", "taken.txt", "after.txt"}, "", src).status(), Exited(0));
  const std::string row = "taken.txt          Error while creating file !\n";
  {
    SCOPED_TRACE("a folder planted under the name");
    fs::path into = Dir("planted");
    WriteFile(into / "taken.txt", "old");
    RunOptions o;
    o.args = {"extract", "-C", into.string(), (src / "a.sfx").string()};
    PtyProcess& p = launch(Qrx(), o);
    ASSERT_TRUE(p.waitUntil([&] { return p.stdoutText().find("Overwrite") != std::string::npos; })) << p.describe();
    fs::remove(into / "taken.txt");
    fs::create_directories(into / "taken.txt" / "inside");
    p.typeKeys("y\n");
    ASSERT_EQ(p.waitForExit(), Exited(1)) << p.describe();
    EXPECT_NE(p.stdoutText().find(row), std::string::npos) << p.stdoutText();
    EXPECT_NE(p.stdoutText().find("after.txt          Done !\n1 Errors found !\n"), std::string::npos);
    EXPECT_EQ(DirNames(into), (std::set<std::string>{"taken.txt", "after.txt"}));
    EXPECT_TRUE(fs::is_directory(into / "taken.txt" / "inside"));
    EXPECT_EQ(FileText(into / "after.txt"), "after");
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the sticky folder needs root (a file of another user)";
  SCOPED_TRACE("another user's file in a sticky folder");
  fs::path sticky = Dir("sticky");
  fs::permissions(sticky, fs::perms(01777));
  WriteFile(sticky / "taken.txt", "root's");
  RunOptions o;
  o.args = {"extract", "--overwrite", "always", "-C", sticky.string(), (src / "a.sfx").string()};
  o.controllingTty = false;
  o.stdinFrom = StdinFrom::DevNull;
  o.unprivileged = true;
  PtyProcess& p = launch(ReachableQrx(), o);
  ASSERT_EQ(p.waitForExit(), Exited(1)) << p.describe();
  EXPECT_NE(p.stdoutText().find(row), std::string::npos) << p.stdoutText();
  EXPECT_EQ(FileText(sticky / "taken.txt"), "root's");
  EXPECT_EQ(FileText(sticky / "after.txt"), "after");
  EXPECT_EQ(DirNames(sticky), (std::set<std::string>{"taken.txt", "after.txt"}));
}

// The Windows and DOS stubs the build leaves beside qrx, which qrx carries.
std::vector<uint8_t> WindowsStubBytes() { return FileBytes(StubPath().parent_path() / "qrxsfx-win.exe"); }
std::vector<uint8_t> DosStubBytes() { return FileBytes(StubPath().parent_path() / "qrxsfx-dos.exe"); }

// --stub linux, --stub windows and --stub dos (and no --stub: linux) take
// the stubs qrx carries in itself: a qrx alone in a folder makes all three,
// and files beside it under the stubs' names are not taken, nor files in
// the current folder under the words; any other value is a path, ./linux
// the file of that name. A path to nothing is the one thing said, and
// nothing is written.
TEST_F(QrxTool, StubWordsTakeTheStubsQrxCarriesAndAnythingElseIsAPath) {
  const std::vector<uint8_t> linuxStub = StubBytes(), windowsStub = WindowsStubBytes(), dosStub = DosStubBytes();
  const std::vector<uint8_t> fakeWindows = FakeWindowsStub();
  const fs::path alone = QrxWithStubs("alone", {});
  // Beside this copy, each stub's name holds another stub than its own.
  const fs::path decoyed = QrxWithStubs(
      "decoyed", {{"qrxsfx", fakeWindows}, {"qrxsfx-win.exe", linuxStub}, {"qrxsfx-dos.exe", windowsStub}});
  fs::path src = Dir("src");
  WriteFile(src / "a.txt", "a");
  // Files under the words themselves, neither the stub of its word.
  WriteFile(src / "linux", std::string(fakeWindows.begin(), fakeWindows.end()));
  WriteFile(src / "windows", std::string(linuxStub.begin(), linuxStub.end()));
  WriteFile(src / "dos", std::string(windowsStub.begin(), windowsStub.end()));
  struct Case {
    const char* what;
    fs::path qrx;
    std::vector<std::string> stub;  // the --stub arguments
    const std::vector<uint8_t>* written;  // the stub in the archive, or nullptr
    std::string says;                     // the problem, when nothing is written
  } cases[] = {
      {"the default, qrx alone", alone, {}, &linuxStub, ""},
      {"linux, qrx alone", alone, {"--stub", "linux"}, &linuxStub, ""},
      {"windows, qrx alone", alone, {"--stub", "windows"}, &windowsStub, ""},
      {"dos, qrx alone", alone, {"--stub", "dos"}, &dosStub, ""},
      {"the default, beside other stubs", decoyed, {}, &linuxStub, ""},
      {"linux, beside other stubs", decoyed, {"--stub", "linux"}, &linuxStub, ""},
      {"windows, beside other stubs", decoyed, {"--stub", "windows"}, &windowsStub, ""},
      {"dos, beside other stubs", decoyed, {"--stub", "dos"}, &dosStub, ""},
      {"the path ./linux", alone, {"--stub", "./linux"}, &fakeWindows, ""},
      {"the path ./windows", alone, {"--stub", "./windows"}, &linuxStub, ""},
      {"the path ./dos", alone, {"--stub", "./dos"}, &windowsStub, ""},
      {"a full path", alone, {"--stub", (decoyed.parent_path() / "qrxsfx").string()}, &fakeWindows, ""},
      {"a path to nothing", alone, {"--stub", "absent"}, nullptr, "cannot open absent"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = "out" + std::to_string(n++) + ".exe";
    std::vector<std::string> args = {"create", "-o", out};
    args.insert(args.end(), c.stub.begin(), c.stub.end());
    args.push_back("a.txt");
    PtyProcess& p = ToolAt(c.qrx, args, "", src);
    if (c.written == nullptr) {
      EXPECT_EQ(p.status(), Exited(1)) << p.describe();
      EXPECT_EQ(p.stderrText().rfind("qrx: " + c.says, 0), 0u) << p.stderrText();
      EXPECT_TRUE(p.stderrText().ends_with("\nqrx: nothing written\n")) << p.stderrText();
      EXPECT_FALSE(fs::exists(src / out));
      continue;
    }
    ASSERT_EQ(p.status(), Exited(0)) << p.describe();
    const std::vector<uint8_t> archive = FileBytes(src / out);
    ASSERT_GT(archive.size(), c.written->size());
    EXPECT_TRUE(std::equal(c.written->begin(), c.written->end(), archive.begin()));
    EXPECT_EQ(Tool({"test", out}, "", src).status(), Exited(0));
  }
  // Without -o, a Windows or DOS archive is named to be run there.
  for (const char* word : {"windows", "dos"}) {
    SCOPED_TRACE(word);
    fs::remove(src / "archive.exe");
    ASSERT_EQ(ToolAt(alone, {"create", "--stub", word, "a.txt"}, "", src).status(), Exited(0));
    const std::vector<uint8_t> archive = FileBytes(src / "archive.exe");
    const std::vector<uint8_t>& stub = std::string(word) == "dos" ? dosStub : windowsStub;
    ASSERT_GT(archive.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), archive.begin()));
    EXPECT_FALSE(fs::exists(src / "archive.sfx"));
  }
}

// list's total line and test's first line name the stub ahead of the
// container, from its bytes: the Linux, Windows and DOS stubs qrx carries, a file
// that passes for a Windows stub (given by path), other bytes (reached with
// --offset); a bare container has none.
TEST_F(QrxTool, ListAndTestNameTheStub) {
  fs::path src = Dir("src");
  WriteFile(src / "a.txt", "a");
  const std::vector<uint8_t> fakeWindows = FakeWindowsStub();
  WriteFile(src / "fake.exe", std::string(fakeWindows.begin(), fakeWindows.end()));
  ASSERT_EQ(Tool({"create", "-o", "linux.sfx", "a.txt"}, "", src).status(), Exited(0));
  ASSERT_EQ(Tool({"create", "--stub", "windows", "-o", "setup.exe", "a.txt"}, "", src).status(), Exited(0));
  ASSERT_EQ(Tool({"create", "--stub", "dos", "-o", "SETUP.EXE", "a.txt"}, "", src).status(), Exited(0));
  ASSERT_EQ(Tool({"create", "--stub", "./fake.exe", "-o", "fake-setup.exe", "a.txt"}, "", src).status(), Exited(0));
  ASSERT_EQ(Tool({"create", "--container", "-o", "bare.qrx", "a.txt"}, "", src).status(), Exited(0));
  const std::vector<uint8_t> bare = FileBytes(src / "bare.qrx");
  WriteFile(src / "other.bin", std::string(1000, '\x90') + std::string(bare.begin(), bare.end()));
  const std::string linuxSize = std::to_string(StubBytes().size());
  const std::string windowsSize = std::to_string(WindowsStubBytes().size());
  const std::string dosSize = std::to_string(DosStubBytes().size());
  struct Case {
    std::vector<std::string> archive;  // with --offset where needed
    std::string field;                 // in list's total line, after the offset
    std::string line;                  // test's first line
  } cases[] = {
      {{"linux.sfx"}, "container at offset " + linuxSize + " behind a Linux stub, ",
       "stub: Linux, " + linuxSize + " bytes\n"},
      {{"setup.exe"}, "container at offset " + windowsSize + " behind a Windows stub, ",
       "stub: Windows, " + windowsSize + " bytes\n"},
      {{"SETUP.EXE"}, "container at offset " + dosSize + " behind a DOS stub, ", "stub: DOS, " + dosSize + " bytes\n"},
      {{"fake-setup.exe"}, "container at offset 512 behind a Windows stub, ", "stub: Windows, 512 bytes\n"},
      {{"--offset", "1000", "other.bin"}, "container at offset 1000 behind an unknown stub, ",
       "stub: unknown, 1000 bytes\n"},
      {{"bare.qrx"}, "container at offset 0, ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.back());
    std::vector<std::string> list = {"list"}, test = {"test"};
    list.insert(list.end(), c.archive.begin(), c.archive.end());
    test.insert(test.end(), c.archive.begin(), c.archive.end());
    PtyProcess& l = Tool(list, "", src);
    ASSERT_EQ(l.status(), Exited(0)) << l.describe();
    EXPECT_NE(l.stdoutText().find("  1 entry, " + c.field), std::string::npos) << l.stdoutText();
    PtyProcess& t = Tool(test, "", src);
    ASSERT_EQ(t.status(), Exited(0)) << t.describe();
    EXPECT_EQ(t.stdoutText(), c.line + "\na.txt              Done !\nAll files OK !\n");
  }
}

TEST_F(QrxTool, UsageErrorsAndHelp) {
  EXPECT_EQ(Tool({}).status(), Exited(2));
  EXPECT_EQ(Tool({"frobnicate"}).status(), Exited(2));
  EXPECT_EQ(Tool({"create"}).status(), Exited(2));
  EXPECT_EQ(Tool({"create", "--level", "extreme", "x"}).status(), Exited(2));
  PtyProcess& emptyStub = Tool({"create", "--stub", "", "x"});
  EXPECT_EQ(emptyStub.status(), Exited(2));
  EXPECT_EQ(emptyStub.stderrText().rfind("qrx: an empty --stub (linux, windows, dos or the path of a stub)\n", 0), 0u)
      << emptyStub.stderrText();
  for (const char* threads : {"0", "65", "two", "4x", ""}) {
    PtyProcess& p = Tool({"create", "--threads", threads, "x"});
    EXPECT_EQ(p.status(), Exited(2)) << threads;
    EXPECT_NE(p.stderrText().find("bad thread count"), std::string::npos) << threads;
  }
  for (const char* command : {"create", "list", "test", "extract"}) {
    PtyProcess& p = Tool({command, "--help"});
    EXPECT_EQ(p.status(), Exited(0));
    EXPECT_NE(p.stdoutText().find(std::string("usage: qrx ") + command), std::string::npos);
    const std::string help = p.stdoutText();
    PtyProcess& q = Tool({"help", command});  // the same help, asked the other way
    EXPECT_EQ(q.status(), Exited(0));
    EXPECT_EQ(q.stdoutText(), help);
  }
  EXPECT_EQ(Tool({"help", "frobnicate"}).status(), Exited(2));
  // The Linux stub runs on the build's processor, the one these tests run
  // on. What each stub runs on fills a column as wide as the longest (15
  // at least) and a blank.
  utsname machine{};
  ASSERT_EQ(::uname(&machine), 0);
  std::string linuxRunsOn = std::string("Linux ") + machine.machine, windowsRunsOn = "Windows x86_64",
              dosRunsOn = "DOS (386 with a 387)";
  const size_t column = std::max({size_t(15), linuxRunsOn.size(), windowsRunsOn.size(), dosRunsOn.size()}) + 1;
  for (std::string* runsOn : {&linuxRunsOn, &windowsRunsOn, &dosRunsOn}) runsOn->resize(column, ' ');
  for (const char* version : {"--version", "-V", "version"}) {
    PtyProcess& p = Tool({version});
    EXPECT_EQ(p.status(), Exited(0)) << version;
    // The banner's version, then the stubs qrx carries and their sizes.
    EXPECT_EQ(p.stdoutText(), "qrx " QRX_VERSION "\n"
                              "stubs carried (--stub WORD):\n"
                              "  linux     " + linuxRunsOn + std::to_string(StubBytes().size()) + " bytes\n"
                              "  windows   " + windowsRunsOn + std::to_string(WindowsStubBytes().size()) + " bytes\n"
                              "  dos       " + dosRunsOn + std::to_string(DosStubBytes().size()) + " bytes\n")
        << version;
  }
  PtyProcess& notArchive = Tool({"list", "/bin/ls"});
  EXPECT_EQ(notArchive.status(), Exited(1));
  EXPECT_NE(notArchive.stderrText().find("is not a QRX archive"), std::string::npos);
}

// Stopped by a signal while it writes a large entry, `qrx extract` leaves
// nothing of that entry: no file under its name, no temporary beside it
// (nor one made ahead for the next entry); the exit status tells the
// signal. SIGPIPE is what a reader of the rows that went away sends.
TEST_F(QrxTool, ExtractStoppedBySignalLeavesNothingOfTheEntry) {
  fs::path src = Dir("src");
  std::string big(60'000'000, 0);
  uint32_t x = 1;
  for (char& c : big) c = char((x = x * 1103515245u + 12345u) >> 24);  // does not compress
  WriteFile(src / "big.bin", big);
  ASSERT_EQ(Tool({"create", "--level", "fast", "-o", "big.sfx", "big.bin"}, "", src).status(), Exited(0));
  for (int signal : {SIGTERM, SIGINT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    fs::path into = Dir(std::string("into-") + strsignal(signal));
    RunOptions o;
    o.args = {"extract", "-C", into.string(), (src / "big.sfx").string()};
    o.controllingTty = false;
    o.stdinFrom = StdinFrom::Bytes;
    PtyProcess& p = launch(Qrx(), o);
    auto writing = [&] {
      for (const auto& e : fs::directory_iterator(into))
        if (e.path().filename().string().starts_with("qrx-") && fs::file_size(e.path()) > 0) return true;
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(writing()) << p.describe();
    ::kill(p.pid(), signal);
    EXPECT_EQ(p.waitForExit(), Signaled(signal)) << p.describe();
    EXPECT_TRUE(fs::is_empty(into)) << DirNames(into).size() << " names left";
  }
}

// qrx reads the archive and writes the files in large pieces of its own,
// not the core's blocks: entries around and well beyond those pieces, in
// one archive, come out byte for byte, each with its date, the read-only
// one read-only, and what test and the rows say is what the blocks' reads
// and writes would give.
TEST_F(QrxTool, ExtractOfEntriesBeyondItsBuffersIsExact) {
  fs::path src = Dir("src");
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"empty", 0},         {"one", 1},           {"block", 1000},      {"under", 262143},
      {"exact", 262144},    {"over", 262145},     {"small", 999},       {"large", 700001},
      {"last", 3}};
  std::vector<std::string> create = {"create", "--level", "fast", "-o", "a.sfx"};
  std::map<std::string, std::string> files;
  uint32_t seed = 11;
  for (const auto& [name, size] : sizes) {
    // Half noise, half text, so that the stream holds literals and matches alike.
    std::string content = Noise(size / 2, seed++);
    while (content.size() < size) content += "line " + std::to_string(content.size()) + "\n";
    content.resize(size);
    files[name] = content;
    WriteFile(src / name, content);
    create.push_back(name);
  }
  fs::permissions(src / "over", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_EQ(Tool(create, "", src).status(), Exited(0));

  PtyProcess& t = Tool({"test", (src / "a.sfx").string()});
  EXPECT_EQ(t.status(), Exited(0)) << t.describe();
  EXPECT_NE(t.stdoutText().find("All files OK !"), std::string::npos) << t.stdoutText();

  // Written behind the decoder (with a second processor) and by the core's
  // own thread (on one): the same files, the same rows.
  std::string rows[2];
  for (int processors : {2, 1}) {
    SCOPED_TRACE(processors);
    std::optional<OneProcessor> one;
    if (processors == 1) one.emplace();
    fs::path into = Dir("into-" + std::to_string(processors));
    PtyProcess& x = Tool({"extract", "-C", into.string(), (src / "a.sfx").string()});
    EXPECT_EQ(x.status(), Exited(0)) << x.describe();
    EXPECT_EQ(DirNames(into).size(), files.size());  // no temporary left behind
    for (const auto& [name, content] : files) {
      EXPECT_EQ(FileText(into / name), content) << name;
      // The date is stamped after the last byte: a write after it would move it.
      const auto written = fs::last_write_time(into / name), made = fs::last_write_time(src / name);
      EXPECT_LE(std::chrono::abs(written - made), std::chrono::seconds(2)) << name;
    }
    EXPECT_EQ(fs::status(into / "over").permissions() & fs::perms::owner_write, fs::perms::none);
    rows[processors - 1] = x.stdoutText();
  }
  EXPECT_EQ(rows[0], rows[1]);

  // The same rows as the stub's core gives them, whatever the pieces.
  fs::path again = Dir("again");
  PtyProcess& y = Tool({"extract", "-C", again.string(), (src / "a.sfx").string()});
  EXPECT_EQ(y.stdoutText(), rows[1]);
}

// The archive is read a quarter of a MiB at a time. Archives that end one
// byte short of two such stages, at their end and one byte past it (where
// the next refill finds nothing, or one byte): the same entries, byte for
// byte, and the same rows, with the writer beside the core and without it.
TEST_F(QrxTool, ExtractOfAnArchiveEndingAtItsReadStagesIsExact) {
  constexpr size_t Stage = 256 * 1024;
  fs::path src = Dir("src");
  // A literals-only stream takes nine bytes for every eight of content;
  // the name's length, one to nine bytes, sets the container's size exactly.
  const size_t head = ContainerHead({ContainerEntry{"n", 0, 0}}).size() - 1;  // without the name's byte
  for (size_t total : {2 * Stage - 1, 2 * Stage, 2 * Stage + 1}) {
    SCOPED_TRACE(total);
    const size_t groups = (total - head - 2) / 9;
    const std::string name(total - head - 1 - 9 * groups, 'n');
    ASSERT_GE(name.size(), 1u);
    ASSERT_LE(name.size(), 9u);
    const std::string content = Noise(8 * groups, uint32_t(total));
    const std::vector<uint8_t> container = BuildLiteralContainer({{name, Bytes(content)}});
    ASSERT_EQ(container.size(), total);
    const fs::path archive = src / ("a" + std::to_string(total) + ".qrx");
    WriteFile(archive, std::string(container.begin(), container.end()));
    std::string rows[2];
    for (int processors : {2, 1}) {
      SCOPED_TRACE(processors);
      std::optional<OneProcessor> one;
      if (processors == 1) one.emplace();
      fs::path into = Dir("into-" + std::to_string(total) + "-" + std::to_string(processors));
      PtyProcess& x = Tool({"extract", "-C", into.string(), archive.string()});
      EXPECT_EQ(x.status(), Exited(0)) << x.describe();
      EXPECT_EQ(DirNames(into).size(), 1u);
      EXPECT_EQ(FileText(into / name), content);
      rows[processors - 1] = x.stdoutText();
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_NE(rows[0].find("Done !"), std::string::npos) << rows[0];
  }
}

// `test` has the archive read a stage ahead on a second thread when it has
// a second processor. Archives that end at and beside the stages' edges,
// whole and cut short at one (where what was read ahead is all there is,
// or the read ahead finds nothing): the same rows and exit code with the
// reader beside the core and without it, and every whole one intact.
TEST_F(QrxTool, TestOfAnArchiveEndingAtItsReadStagesIsTheSameWithTheReaderOrNot) {
  constexpr size_t Stage = 256 * 1024;
  fs::path src = Dir("src");
  const size_t head = ContainerHead({ContainerEntry{"n", 0, 0}}).size() - 1;  // without the name's byte
  for (size_t total : {2 * Stage - 1, 2 * Stage, 2 * Stage + 1, 3 * Stage}) {
    const size_t groups = (total - head - 2) / 9;
    const std::string name(total - head - 1 - 9 * groups, 'n');
    ASSERT_GE(name.size(), 1u);
    ASSERT_LE(name.size(), 9u);
    const std::vector<uint8_t> container =
        BuildLiteralContainer({{name, Bytes(Noise(8 * groups, uint32_t(total)))}});
    ASSERT_EQ(container.size(), total);
    for (size_t cut : {total, Stage, 2 * Stage}) {
      if (cut > total) continue;
      SCOPED_TRACE(std::to_string(total) + " bytes cut to " + std::to_string(cut));
      const fs::path archive = src / ("a" + std::to_string(total) + "-" + std::to_string(cut) + ".qrx");
      WriteFile(archive, std::string(container.begin(), container.begin() + std::ptrdiff_t(cut)));
      std::string rows[2];
      ExitStatus status[2] = {};
      for (int processors : {2, 1}) {
        std::optional<OneProcessor> one;
        if (processors == 1) one.emplace();
        PtyProcess& t = Tool({"test", archive.string()});
        rows[processors - 1] = t.stdoutText();
        status[processors - 1] = t.status();
      }
      EXPECT_EQ(rows[0], rows[1]);
      EXPECT_EQ(status[0], status[1]);
      if (cut == total) {
        EXPECT_EQ(status[0], Exited(0)) << rows[0];
        EXPECT_NE(rows[0].find("All files OK !"), std::string::npos) << rows[0];
      } else {
        EXPECT_NE(status[0], Exited(0)) << rows[0];
      }
    }
  }
}

// A disk that fills up within a large entry, far from the end of what qrx
// gathers: error 101 in words, the entry's row never gets a verdict, nothing
// stands under its name, the entry before it whole.
TEST_F(QrxTool, ExtractOntoAFullDiskFailsTheEntryBeforeItsVerdict) {
  fs::path src = Dir("src");
  const std::string first = Noise(5000, 3), big = Noise(900000, 4);
  WriteFile(src / "first", first);
  WriteFile(src / "big", big);
  ASSERT_EQ(Tool({"create", "--level", "fast", "-o", "a.sfx", "first", "big"}, "", src).status(), Exited(0));
  // Mid-entry and at its last byte; written behind the decoder (with a
  // second processor) and by the core's own thread (on one).
  for (auto [limit, processors] : {std::pair<uint64_t, int>{300000, 2}, {899999, 2}, {300000, 1}, {899999, 1}}) {
    SCOPED_TRACE(std::to_string(limit) + " bytes, " + std::to_string(processors) + " processors");
    std::optional<OneProcessor> one;
    if (processors == 1) one.emplace();
    fs::path full = Dir("full-" + std::to_string(limit) + "-" + std::to_string(processors));
    RunOptions o;
    o.args = {"extract", "-C", full.string(), (src / "a.sfx").string()};
    o.controllingTty = false;
    o.stdinFrom = StdinFrom::Bytes;
    o.fileSizeLimit = limit;
    PtyProcess& q = launch(Qrx(), o);
    EXPECT_EQ(q.waitForExit(), Exited(101)) << q.describe();
    EXPECT_EQ(q.stderrText(), "qrx: error 101: cannot write 'big': file too large\n");
    // first's row alone is complete, with its verdict; big's never got one.
    EXPECT_EQ(q.stdoutText(), "\nfirst              Done !\n") << q.stdoutText();
    EXPECT_EQ(DirNames(full), std::set<std::string>{"first"});
    EXPECT_EQ(FileText(full / "first"), first);
  }
}

// What a failure was, in words: standard input that ends at a question is
// no damaged archive; a write that fails names the entry's file.
TEST_F(QrxTool, ExtractErrorsSayWhatFailed) {
  fs::path src = Dir("src");
  WriteFile(src / "one", "new one");
  WriteFile(src / "big", std::string(20000, 'b'));
  ASSERT_EQ(Tool({"create", "-o", "a.sfx", "one", "big"}, "", src).status(), Exited(0));

  fs::path asked = Dir("asked");
  WriteFile(asked / "one", "old");
  PtyProcess& p = Tool({"extract", "-C", asked.string(), (src / "a.sfx").string()}, "");
  EXPECT_EQ(p.status(), Exited(100)) << p.describe();
  EXPECT_EQ(p.stderrText(), "qrx: error 100: no answer to the question: standard input ended (see --overwrite)\n");
  EXPECT_EQ(FileText(asked / "one"), "old");

  fs::path full = Dir("full");
  RunOptions o;
  o.args = {"extract", "-C", full.string(), (src / "a.sfx").string()};
  o.controllingTty = false;
  o.stdinFrom = StdinFrom::Bytes;
  o.fileSizeLimit = 10000;  // big's writes fail half way, as on a full disk
  PtyProcess& q = launch(Qrx(), o);
  EXPECT_EQ(q.waitForExit(), Exited(101)) << q.describe();
  EXPECT_EQ(q.stderrText(), "qrx: error 101: cannot write 'big': file too large\n");
  EXPECT_EQ(DirNames(full), std::set<std::string>{"one"});
}

}  // namespace
}  // namespace qrx::e2e
