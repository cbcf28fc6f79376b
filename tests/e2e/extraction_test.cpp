// Whole extractions by the real stub under a pseudo-terminal: the screen
// row by row, the overwrite question and its answers, verdicts, refused
// names, links, attributes and times, and the ends of the run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "harness.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int FirstEntryRow = 7;  // below the banner, the prompt and two line ends
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes> ";
const std::string QuestionOnScreen = Question.substr(0, Question.size() - 1);  // rows are read trimmed

FileContent File(std::string name, std::string_view text, uint32_t dosTime = DefaultDosTime,
                 uint16_t attr = AttrArchive) {
  return {std::move(name), std::vector<uint8_t>(text.begin(), text.end()), dosTime, attr};
}

// A container of the files, compressed as qrx makes it; `damage` flips the
// stored CRC-32 of the entries it names.
std::vector<uint8_t> Container(const std::vector<FileContent>& files, std::set<std::string> damage = {}) {
  std::vector<uint8_t> all = Concatenate(files);
  std::vector<uint8_t> stream = EncodeStream(all, Level::Normal);
  std::vector<ContainerEntry> entries = EntriesFor(files);
  for (auto& e : entries)
    if (damage.count(e.name)) e.crc ^= 0x00010000u;
  return BuildContainer(entries, stream.at(0), std::span(stream).subspan(1));
}

std::string At20(const std::string& name, const std::string& status) {
  return name + std::string(19 - name.size(), ' ') + status;
}

class Extraction : public E2eTest {
 protected:
  // Runs the archive to its end with the start key and `keys` typed at once.
  PtyProcess& RunAll(const std::vector<uint8_t>& container, const std::string& keys = "",
                     RunOptions options = {}) {
    PtyProcess& p = startSfx(container, options);
    p.typeKeys("\r" + keys);
    p.waitForExit();
    return p;
  }
};

TEST_F(Extraction, WholeRunScreenAndFiles) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
  std::vector<FileContent> files = {File("text.txt", text), File(std::string(14, 'n'), "fourteen"),
                                    File(std::string(15, 'f'), "fifteen"), File("empty", "")};
  PtyProcess& p = RunAll(Container(files));
  ASSERT_EQ(p.status(), Exited(0)) << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow), At20("text.txt", "Done !"));
  EXPECT_EQ(p.screenRow(FirstEntryRow + 1), std::string(14, 'n') + "     Done !");
  EXPECT_EQ(p.screenRow(FirstEntryRow + 2), std::string(15, 'f'));
  EXPECT_EQ(p.screenRow(FirstEntryRow + 3), At20("", "Done !"));
  EXPECT_EQ(p.screenRow(FirstEntryRow + 4), At20("empty", "Done !"));
  EXPECT_EQ(p.screenRow(FirstEntryRow + 5), "All files OK !");
  EXPECT_EQ(FileText(work("text.txt")), text);
  EXPECT_EQ(FileText(work(std::string(15, 'f'))), "fifteen");
  EXPECT_EQ(FileText(work("empty")), "");
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", "text.txt", std::string(14, 'n'),
                                                       std::string(15, 'f'), "empty"}));
  EXPECT_EQ(p.stdoutText(), "");
  EXPECT_TRUE(IsCookedMode(p.termiosNow()));
}

// The percentage left appears after every 5001 or more bytes, counted on
// across entries, and counts down within an entry.
TEST_F(Extraction, ProgressTextsInOrder) {
  std::string big(60000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + (i * i + i / 7) % 26);
  PtyProcess& p = RunAll(Container({File("small", std::string(3000, 's')), File("big", big)}));
  ASSERT_EQ(p.status(), Exited(0)) << p.describe();
  // The numbers written in front of each status text, in order.
  const std::string text = " % left to decompress.  ";
  const std::string& out = p.terminalBytes();
  std::vector<int> seen;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
    size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(out[digits - 1]))) --digits;
    ASSERT_LT(digits, at) << out.substr(at - 10, 40);
    seen.push_back(std::stoi(out.substr(digits, at - digits)));
  }
  ASSERT_GE(seen.size(), 8u) << out;
  EXPECT_EQ(seen[0], 100);  // small's status text
  EXPECT_EQ(seen[1], 100);  // big's
  EXPECT_TRUE(std::is_sorted(seen.begin() + 2, seen.end(), std::greater<int>()));
  // The first refresh comes once 5001 bytes are out: 2001 or more of big's.
  EXPECT_LE(seen[2], 97);
  EXPECT_GE(seen[2], 90);
}

TEST_F(Extraction, DatesTimesAndAttributesAreApplied) {
  const uint32_t stamp = (uint32_t(2001 - 1980) << 9 | 2 << 5 | 3) << 16 | (4u << 11 | 5u << 5 | 3u);  // 2001-02-03 04:05:06
  RunOptions options;
  options.env.push_back("TZ=UTC");
  PtyProcess& p = RunAll(Container({File("ro.txt", "read only", stamp, 0x21), File("rw.txt", "plain", stamp)}),
                         "", options);
  ASSERT_EQ(p.status(), Exited(0)) << p.describe();
  struct stat st{};
  ASSERT_EQ(stat(work("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 981173106);  // 2001-02-03 04:05:06 UTC
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat(work("rw.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST_F(Extraction, QuestionForTheFirstAndALaterEntry) {
  WriteFile(work("one"), "old one");
  WriteFile(work("two"), "old two");
  PtyProcess& p = startSfx(Container({File("one", "new one"), File("two", "new two"), File("three", "3")}));
  p.typeKeys("\r");
  ASSERT_TRUE(p.waitForText(QuestionOnScreen)) << p.describe();
  // The first entry's question stands over its status text, which it covers.
  EXPECT_EQ(p.screenRow(FirstEntryRow), At20("one", Question.substr(0, Question.size() - 1)));
  p.typeKeys("\x1bx\r");  // ignored (ESC and x close together make Alt-X)
  p.typeKeys("y");
  ASSERT_TRUE(p.waitUntil([&] { return p.screenRow(FirstEntryRow + 1).find("Overwrite") != std::string::npos; }))
      << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow), At20("one", "Done !"));
  p.typeKeys("N");
  ASSERT_EQ(p.waitForExit(), Exited(0)) << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow + 1), At20("two", "Done !"));
  EXPECT_EQ(p.screenRow(FirstEntryRow + 3), "All files OK !");
  EXPECT_EQ(FileText(work("one")), "new one");
  EXPECT_EQ(FileText(work("two")), "old two");
  EXPECT_EQ(FileText(work("three")), "3");
}

// F7 comes as 0 and scan code 0x41, which answers like 'A': every later
// file is replaced without a question.
TEST_F(Extraction, FunctionKeyF7AnswersAlwaysYes) {
  for (const char* n : {"a", "b", "c"}) WriteFile(work(n), "old");
  PtyProcess& p = startSfx(Container({File("a", "1"), File("b", "2"), File("c", "3")}));
  p.typeKeys("\r");
  ASSERT_TRUE(p.waitForText(QuestionOnScreen)) << p.describe();
  p.typeKeys("\x1b[18~");
  ASSERT_EQ(p.waitForExit(), Exited(0)) << p.describe();
  for (auto [n, v] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}}) EXPECT_EQ(FileText(work(n)), v);
  std::vector<std::string> rows = p.transcript();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), At20("b", "Done !")), 1);
}

TEST_F(Extraction, CrcMismatchKeepsTheExistingFile) {
  WriteFile(work("bad"), "precious");
  PtyProcess& p = RunAll(Container({File("good", "fine"), File("bad", "damaged"), File("new-bad", "also")},
                                   {"bad", "new-bad"}),
                         "y");
  ASSERT_EQ(p.status(), Exited(1)) << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow + 1), At20("bad", "CRC ERROR !"));
  EXPECT_EQ(p.screenRow(FirstEntryRow + 3), "2 Errors found !");
  EXPECT_EQ(FileText(work("bad")), "precious");
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", "good", "bad"}));
}

// Names that would leave the folder are never created; a name with an
// escape byte is a plain name, shown as its glyph and never obeyed by the
// terminal.
TEST_F(Extraction, RefusedNamesAndControlBytesInNames) {
  fs::create_directories(workDir() / "sub");
  const std::string esc = "\x1b[2Jclear";
  PtyProcess& p = RunAll(Container({File("../escaped", "x"), File("sub/inner", "y"), File("c:dos", "z"),
                                    File(esc, "named with ESC")}),
                         "a");
  ASSERT_EQ(p.status(), Exited(1)) << p.describe();
  EXPECT_FALSE(fs::exists(workDir().parent_path() / "escaped"));
  EXPECT_TRUE(fs::is_empty(workDir() / "sub"));
  EXPECT_FALSE(fs::exists(work("c:dos")));
  EXPECT_EQ(FileText(work(esc)), "named with ESC");
  EXPECT_NE(p.screenText().find("\u2190[2Jclear"), std::string::npos) << p.describe();
  EXPECT_NE(p.terminalBytes().find("100 % left to \"SKIP\".  "), std::string::npos);
  EXPECT_NE(p.screenText().find("QRX - archiver version"), std::string::npos);  // not cleared by the name
}

// Refused names as the user sees them: every row cell by cell, the refused
// ones saying so at column 20 (or CRC ERROR ! when damaged), the entry
// answered n still "Done !", the summary followed by the count of refused
// names, exit code 1, and nothing written inside or outside the folder.
TEST_F(Extraction, RefusedNamesAreReportedRowByRow) {
  const bool absoluteWasThere = fs::exists("/tmp/x/evil2");
  fs::create_directories(workDir() / "sub");
  WriteFile(work("kept"), "old");
  const std::vector<FileContent> files = {
      File("kept", "new"),        File("../evil1", "e1"), File("/tmp/x/evil2", "e2"), File("sub/evil3", "e3"),
      File("..", "e4"),           File(".", "e5"),        File("c:foo", "e6"),        File("a\\b", "e7"),
      File("QRX3TMP.$$$", "e8"),  File("x", "e9"),        File("good", "fine")};
  const std::vector<uint8_t> container = Container(files, {"."});
  PtyProcess& p = RunAll(container, "n");
  ASSERT_EQ(p.status(), Exited(1)) << p.describe();
  const std::string refused = "Refused: unsafe name !";
  const std::vector<std::string> rows = {
      At20("kept", "Done !"),         At20("../evil1", refused),    At20("/tmp/x/evil2", refused),
      At20("sub/evil3", refused),     At20("..", refused),          At20(".", "CRC ERROR !"),
      At20("c:foo", refused),         At20("a\\b", refused),        At20("QRX3TMP.$$$", refused),
      At20("x", refused),             At20("good", "Done !"),       "1 Errors found !",
      "9 names refused, not written !"};
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = FirstEntryRow + int(i);
    SCOPED_TRACE(row);
    const std::string expected = rows[i] + std::string(size_t(p.columns()) - rows[i].size(), ' ');
    for (int column = 1; column <= p.columns(); ++column) {
      const std::string cell = p.cellText(row, column);
      EXPECT_EQ(cell.empty() ? " " : cell, expected.substr(size_t(column - 1), 1)) << "column " << column;
    }
  }
  EXPECT_EQ(p.screenRow(FirstEntryRow + int(rows.size())), "");
  EXPECT_EQ(p.cursor(), (CursorPos{FirstEntryRow + int(rows.size()), 1}));
  // Nothing written: not beside the archive, not in the folder below, not
  // above it, not at the absolute name; the archive itself is as it was.
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", "sub", "kept", "good"}));
  EXPECT_TRUE(fs::is_empty(workDir() / "sub"));
  EXPECT_EQ(DirNames(workDir().parent_path()), (std::set<std::string>{"work", "io"}));
  if (!absoluteWasThere) {
    EXPECT_FALSE(fs::exists("/tmp/x/evil2"));
  }
  EXPECT_EQ(FileText(work("kept")), "old");
  EXPECT_EQ(FileText(work("good")), "fine");
  std::vector<uint8_t> sfx = StubBytes();
  sfx.insert(sfx.end(), container.begin(), container.end());
  EXPECT_TRUE(FileBytes(work("x")) == sfx) << "the running archive changed";
}

TEST_F(Extraction, LinkAtAnEntrysNameIsReplacedNotFollowed) {
  fs::create_directories(workDir().parent_path() / "outside");
  fs::path target = workDir().parent_path() / "outside" / "target.txt";
  WriteFile(target, "untouched");
  fs::create_symlink(target, work("link.txt"));
  fs::create_symlink(workDir().parent_path() / "outside" / "nothing", work("dangling"));
  PtyProcess& p = RunAll(Container({File("link.txt", "new content"), File("dangling", "d")}), "yy");
  ASSERT_EQ(p.status(), Exited(0)) << p.describe();
  EXPECT_EQ(FileText(target), "untouched");
  EXPECT_FALSE(fs::is_symlink(work("link.txt")));
  EXPECT_EQ(FileText(work("link.txt")), "new content");
  EXPECT_FALSE(fs::exists(workDir().parent_path() / "outside" / "nothing"));
  EXPECT_EQ(FileText(work("dangling")), "d");
}

TEST_F(Extraction, ReadOnlyExistingFileIsAskedAboutAndReplaced) {
  WriteFile(work("ro"), "old");
  fs::permissions(work("ro"), fs::perms::owner_read);
  RunOptions options;
  options.unprivileged = true;  // so that file modes count
  PtyProcess& p = RunAll(Container({File("ro", "new")}), "y", options);
  ASSERT_EQ(p.status(), Exited(0)) << p.describe();
  EXPECT_NE(p.terminalBytes().find(Question), std::string::npos);
  EXPECT_EQ(FileText(work("ro")), "new");
}

TEST_F(Extraction, FirstEntryThatCannotBeCreated) {
  fs::create_directories(work("folder"));
  PtyProcess& p = RunAll(Container({File("folder", "x"), File("next", "y")}), "y");
  ASSERT_EQ(p.status(), Exited(1)) << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow), "Error while creating file !");
  EXPECT_TRUE(p.isLightRed(FirstEntryRow, 1));
  EXPECT_TRUE(fs::exists(work("qrx3tmp.$$$")));
  EXPECT_FALSE(fs::exists(work("next")));
  EXPECT_TRUE(IsCookedMode(p.termiosNow()));
}

TEST_F(Extraction, WithoutATerminalRowsGoToStandardError) {
  RunOptions options;
  options.controllingTty = false;
  options.stdinFrom = StdinFrom::Bytes;
  options.stdinBytes = "\r";
  PtyProcess& p = launch(makeSfx(Container({File("plain.txt", "no terminal")})), options);
  ASSERT_EQ(p.waitForExit(), Exited(0)) << p.describe();
  EXPECT_EQ(FileText(work("plain.txt")), "no terminal");
  std::string err = p.stderrText();
  EXPECT_NE(err.find(std::string(StartPrompt)), std::string::npos) << err;
  EXPECT_NE(err.find(At20("plain.txt", "Done !") + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("All files OK !\n"), std::string::npos) << err;
  EXPECT_EQ(p.stdoutText(), "");
}

TEST_F(Extraction, WithoutATerminalEndOfInputIsARunTimeError) {
  WriteFile(work("asked"), "old");
  RunOptions options;
  options.controllingTty = false;
  options.stdinFrom = StdinFrom::Bytes;
  options.stdinBytes = "\r";  // and nothing for the question
  PtyProcess& p = launch(makeSfx(Container({File("asked", "new")})), options);
  ASSERT_EQ(p.waitForExit(), Exited(100)) << p.describe();
  EXPECT_TRUE(IsRunTimeErrorReport(p.stdoutText(), 100)) << p.stdoutText();
  EXPECT_EQ(FileText(work("asked")), "old");
}

TEST_F(Extraction, SignalAtTheQuestionRestoresTheTerminal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    WriteFile(work("q"), "old");
    PtyProcess& p = startSfx(Container({File("q", "new")}));
    p.typeKeys("\r");
    ASSERT_TRUE(p.waitForText(QuestionOnScreen)) << p.describe();
    ::kill(p.pid(), signal);
    EXPECT_EQ(p.waitForExit(), Signaled(signal)) << p.describe();
    EXPECT_TRUE(IsCookedMode(p.termiosNow()));
    EXPECT_EQ(FileText(work("q")), "old");
  }
}

}  // namespace
}  // namespace qrx::e2e
