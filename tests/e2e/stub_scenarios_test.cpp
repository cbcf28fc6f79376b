// Every stub shows the same screens, makes the same files and ends with the
// same exit code: one table of runs, each played against the Linux stub
// under a pseudo-terminal and the Windows stub under wine. Below it, what
// only Windows has: the names its files cannot hold, DOS attributes on
// existing files, and attributes read back through Windows itself.
//
// A run a system cannot show is skipped there with its reason.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "archive/container_writer.h"
#include "encode/encoder.h"
#include "harness.h"
#include "stub_session.h"
#include "test_archives.h"
#include "wine_session.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;
using namespace keys;

constexpr int FirstEntryRow = 7;  // below the banner, the prompt and two line ends
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes>";  // as read, trimmed
const std::string Refused = "Refused: unsafe name !";
const std::string ListFile = "qrx3tmp.$$$";

// The cells a name of narrow characters takes: its code points.
int Cells(const std::string& utf8) {
  return int(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// A row: the name, which takes `cells` cells, and the status at column 20.
std::string At20(const std::string& name, const std::string& status, int cells = -1) {
  return name + std::string(size_t(19 - (cells < 0 ? Cells(name) : cells)), ' ') + status;
}

uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 | uint32_t(hour << 11 | minute << 5 | second / 2);
}

struct ArchiveFile {
  std::string name;
  std::string text;
  uint32_t dosTime = DefaultDosTime;
  uint16_t attr = AttrArchive;
  bool damaged = false;  // its stored CRC-32 is wrong
};

std::vector<uint8_t> Container(const std::vector<ArchiveFile>& files, ContainerVersion version = ContainerVersion::Flat) {
  std::vector<FileContent> contents;
  for (const ArchiveFile& f : files)
    contents.push_back({f.name, std::vector<uint8_t>(f.text.begin(), f.text.end()), f.dosTime, f.attr});
  const std::vector<uint8_t> stream = EncodeStream(Concatenate(contents), Level::Normal);
  std::vector<ContainerEntry> entries = EntriesFor(contents);
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].damaged) entries[i].crc ^= 0x00010000u;
  return BuildContainer(entries, stream.at(0), std::span(stream).subspan(1), version);
}

// Wait for the text (or, with writing, until the entry being written has
// a few megabytes on disk under its temporary name), then type the keys.
struct Step {
  std::string waitFor;
  std::vector<Key> keys;
  bool writing = false;
};

bool IsTempName(const std::string& n) { return std::regex_match(n, std::regex("qrx-[a-z0-9]{6}\\.tmp")); }

struct End {
  bool interrupted = false;  // by Ctrl-C, as the platform reports it
  int code = 0;
};

struct Scenario {
  std::string name{};  // an identifier: the test's name
  std::vector<ArchiveFile> archive{};
  std::vector<uint8_t> (*container)() = nullptr;  // a container made otherwise, in place of the archive
  bool tree = false;                              // the archive in the second version, which holds paths
  std::map<std::string, std::string> before{};  // files in the folder before the run
  std::vector<std::string> readOnly{};          // of those, the ones made read-only (mode 0444)
  std::vector<std::string> folders{};           // folders in it before the run
  std::vector<Step> steps = {{std::string(StartPrompt), {Enter}}};
  // The rows from FirstEntryRow on, exactly; the row after them is empty.
  std::vector<std::string> rows{};
  // Rows of a run that scrolls, in place of rows and the greeting: row, text.
  std::vector<std::pair<int, std::string>> screen{};
  // Every file in the folder afterwards (the self-extracting file apart)
  // and its content; folders are listed with the content "<folder>".
  std::map<std::string, std::string> after{};
  End end{};
  SessionOptions options{};
  // With input redirected: lines that stand in standard error, in order.
  std::vector<std::string> errorLines{};
  std::optional<CursorPos> cursor{};               // where it is left
  std::map<std::string, int64_t> mtimes{};         // seconds since 1970, UTC
  std::vector<std::pair<int, int>> lightRed{};     // cells shown in light red
  std::vector<std::pair<std::string, std::string>> links{};  // symbolic links before the run: name, target
  const char* skipLinux = nullptr;
  const char* skipWindows = nullptr;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

std::string Lines(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
  return text;
}

std::string LongName() {
  std::string name;
  for (int i = 0; i < 255; ++i) name += char('a' + i % 26);
  return name;
}

const std::string German = "Gr\u00FC\u00DFe.txt";        // 11 bytes, 9 cells
const std::string Japanese = "\u65E5\u672C\u8A9E.txt";  // 13 bytes, 10 cells
const std::string Cp437Bytes = "\x80\x9B\xE1\xFE.txt";  // shown and created as
const std::string Cp437Text = "\u00C7\u00A2\u00DF\u25A0.txt";

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::vector<ArchiveFile> Numbered(int n) {
  std::vector<ArchiveFile> files;
  for (int i = 1; i <= n; ++i) files.push_back({"file" + std::to_string(i), std::to_string(i)});
  return files;
}

std::map<std::string, std::string> NumberedTexts(int n) {
  std::map<std::string, std::string> texts;
  for (const ArchiveFile& f : Numbered(n)) texts[f.name] = f.text;
  return texts;
}

std::vector<Scenario> Scenarios() {
  const std::string text = Lines(4000);
  const std::string n14(14, 'n'), f15(15, 'f');
  const std::string longName = LongName();
  return {
      {.name = "WholeRunShortFourteenFifteenAndEmptyNames",
       .archive = {{"text.txt", text}, {n14, "fourteen"}, {f15, "fifteen"}, {"empty", ""}},
       .rows = {At20("text.txt", "Done !"), At20(n14, "Done !"), f15, At20("", "Done !"), At20("empty", "Done !"),
                "All files OK !"},
       .after = {{"text.txt", text}, {n14, "fourteen"}, {f15, "fifteen"}, {"empty", ""}},
       .cursor = CursorPos{FirstEntryRow + 6, 1}},
      {.name = "OverwriteAnsweredYes",
       .archive = {{"one", "new one"}, {"two", "new two"}},
       .before = {{"one", "old one"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("y")}}},
       .rows = {At20("one", "Done !"), At20("two", "Done !"), "All files OK !"},
       .after = {{"one", "new one"}, {"two", "new two"}}},
      {.name = "OverwriteAnsweredNo",
       .archive = {{"one", "new one"}, {"two", "new two"}},
       .before = {{"one", "old one"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("n")}}},
       .rows = {At20("one", "Done !"), At20("two", "Done !"), "All files OK !"},
       .after = {{"one", "old one"}, {"two", "new two"}}},
      {.name = "OverwriteAnsweredAlwaysYes",
       .archive = {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       .before = {{"a", "old"}, {"b", "old"}, {"c", "old"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("a")}}},
       .rows = {At20("a", "Done !"), At20("b", "Done !"), At20("c", "Done !"), "All files OK !"},
       .after = {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      // F7 is Always yes too (its scan code is 'A'); ESC and other keys at
      // the question are no answer.
      {.name = "QuestionIgnoresEscAndAnswersF7AsAlwaysYes",
       .archive = {{"a", "1"}, {"b", "2"}},
       .before = {{"a", "old"}, {"b", "old"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Esc}}, {Question, {Text("x"), F(7)}}},
       .rows = {At20("a", "Done !"), At20("b", "Done !"), "All files OK !"},
       .after = {{"a", "1"}, {"b", "2"}}},
      // A damaged entry is erased; a file of its name is kept as it was.
      {.name = "DamagedEntriesAreErased",
       .archive = {{"good", "fine"}, {"bad", "damaged", DefaultDosTime, AttrArchive, true},
                   {"new-bad", "also", DefaultDosTime, AttrArchive, true}},
       .before = {{"bad", "precious"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("y")}}},
       .rows = {At20("good", "Done !"), At20("bad", "CRC ERROR !"), At20("new-bad", "CRC ERROR !"),
                "2 Errors found !"},
       .after = {{"good", "fine"}, {"bad", "precious"}},
       .end = {false, 1}},
      // A read-only file (as wine shows a file without write permission
      // to Windows) is asked about like any other and replaced after y.
      {.name = "ReadOnlyFileIsAskedAboutAndReplaced",
       .archive = {{"ro", "new"}},
       .before = {{"ro", "old"}},
       .readOnly = {"ro"},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("y")}}},
       .rows = {At20("ro", "Done !"), "All files OK !"},
       .after = {{"ro", "new"}},
       .options = {.unprivileged = true}},
      {.name = "EscAtTheStartPromptQuits",
       .archive = {{"hello.txt", "Hello"}},
       .steps = {{std::string(StartPrompt), {Esc}}},
       .cursor = CursorPos{7, 1}},
      {.name = "UnsafeNamesAreRefused",
       .archive = {{"../escaped", "x"}, {"sub/inner", "y"}, {"c:dos", "z"}, {"a\\b", "w"}, {"good", "fine"}},
       .folders = {"sub"},
       .rows = {At20("../escaped", Refused), At20("sub/inner", Refused), At20("c:dos", Refused),
                At20("a\\b", Refused), At20("good", "Done !"), "All files OK !", "4 names refused, not written !"},
       .after = {{"sub", "<folder>"}, {"good", "fine"}},
       .end = {false, 1}},
      // 255 bytes, the longest name: three full rows, then the rest and a
      // row of its own for the verdict.
      {.name = "NameOf255Characters",
       .archive = {{longName, "long"}, {"z", "after"}},
       .rows = {longName.substr(0, 80), longName.substr(80, 80), longName.substr(160, 80), longName.substr(240),
                At20("", "Done !"), At20("z", "Done !"), "All files OK !"},
       .after = {{longName, "long"}, {"z", "after"}}},
      // Bytes 0x80-0xFF are CP437, shown as their glyphs and created in
      // UTF-8; a UTF-8 name is shown and created as itself.
      {.name = "Cp437AndUtf8Names",
       .archive = {{"caf\x82.txt", "dos"}, {Cp437Bytes, "glyphs"}, {German, "de"}, {Japanese, "ja"}},
       .rows = {At20("caf\u00E9.txt", "Done !", 8), At20(Cp437Text, "Done !", 8), At20(German, "Done !", 9),
                At20(Japanese, "Done !", 10), "All files OK !"},
       .after = {{"caf\u00E9.txt", "dos"}, {Cp437Text, "glyphs"}, {German, "de"}, {Japanese, "ja"}}},
      // The question under a CP437 name, asked about the file its UTF-8 name names.
      {.name = "Cp437NameIsAskedAboutUnderItsUtf8Name",
       .archive = {{"caf\x82.txt", "new"}},
       .before = {{"caf\u00E9.txt", "old"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("y")}}},
       .rows = {At20("caf\u00E9.txt", "Done !", 8), "All files OK !"},
       .after = {{"caf\u00E9.txt", "new"}}},
      // 30 entries fill the screen: it scrolls, the rows keep their order
      // and the summary stands in the last row but one.
      {.name = "ManyEntriesScrollTheScreen",
       .archive = Numbered(30),
       .screen = {{1, At20("file8", "Done !")}, {2, At20("file9", "Done !")}, {23, At20("file30", "Done !")},
                  {24, "All files OK !"}, {25, ""}},
       .after = NumberedTexts(30),
       .cursor = CursorPos{25, 1}},
      // 200 CP437 letters are 400 bytes in UTF-8, more than a Linux name
      // may have: refused, nothing made.
      {.name = "Cp437NameTooLongInUtf8IsRefused",
       .archive = {{std::string(200, '\x82'), "long"}, {"next", "n"}},
       .rows = {Repeat("\u00E9", 80), Repeat("\u00E9", 80), Repeat("\u00E9", 40), At20("", Refused),
                At20("next", "Done !"), "All files OK !", "1 names refused, not written !"},
       .after = {{"next", "n"}},
       .end = {false, 1},
       .skipWindows = "a Windows name is UTF-16, where 200 letters fit; that wine cannot make their 400-byte "
                      "Unix name is wine's limit, not one the stub may judge"},
      // The second version: folders made, files put into them.
      {.name = "FolderTree",
       .archive = {{"docs", "", DefaultDosTime, AttrDirectory},
                   {"docs/readme.txt", "read me"},
                   {"docs/sub", "", DefaultDosTime, AttrDirectory},
                   {"docs/sub/deep.txt", "deep"},
                   {"top.txt", "top"}},
       .tree = true,
       .rows = {At20("docs", "Done !"), "docs/readme.txt", At20("", "Done !"), At20("docs/sub", "Done !"),
                "docs/sub/deep.txt", At20("", "Done !"), At20("top.txt", "Done !"), "All files OK !"},
       .after = {{"docs", "<folder>"}, {"docs/readme.txt", "read me"}, {"docs/sub", "<folder>"},
                 {"docs/sub/deep.txt", "deep"}, {"top.txt", "top"}}},
      {.name = "EmptyArchive",
       .rows = {"All files OK !"},
       .cursor = CursorPos{FirstEntryRow + 1, 1}},
      {.name = "FirstEntryThatCannotBeCreated",
       .archive = {{"folder", "x"}, {"next", "y"}},
       .folders = {"folder"},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("y")}}},
       .rows = {"Error while creating file !"},
       .after = {{"folder", "<folder>"}, {ListFile, "*"}},
       .end = {false, 1},
       .lightRed = {{FirstEntryRow, 1}, {FirstEntryRow, 27}}},
      // Input from a file: no console, keys from standard input, rows to
      // standard error.
      {.name = "RedirectedInputRowsGoToStandardError",
       .archive = {{"plain.txt", "no console"}},
       .steps = {},
       .after = {{"plain.txt", "no console"}},
       .options = {.stdinBytes = "\r"},
       .errorLines = {std::string(StartPrompt), At20("plain.txt", "Done !"), "All files OK !"}},
      {.name = "RedirectedInputEndsBeforeTheAnswer",
       .archive = {{"asked", "new"}},
       .before = {{"asked", "old"}},
       .steps = {},
       .after = {{"asked", "old"}, {ListFile, "*"}},
       .end = {false, 100},
       .options = {.stdinBytes = "\r"}},
      {.name = "CtrlCAtTheStartPrompt",
       .archive = {{"hello.txt", "Hello"}},
       .steps = {{std::string(StartPrompt), {CtrlC}}},
       .end = {true, 0}},
      // The file under the entry's name is as it was, and no temporary
      // file is left beside it.
      {.name = "CtrlCAtTheQuestion",
       .archive = {{"hello.txt", "Hello"}},
       .before = {{"hello.txt", "old"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {CtrlC}}},
       .after = {{"hello.txt", "old"}, {ListFile, "*"}},
       .end = {true, 0}},
      // The stored time is local time with its own summer time: in Berlin
      // 12:00 in July is 10:00 UTC, in January 11:00 UTC.
      {.name = "LocalTimeWithSummerTime",
       .archive = {{"summer", "s", DosTime(2021, 7, 15, 12, 0, 0)}, {"winter", "w", DosTime(2021, 1, 15, 12, 0, 0)}},
       .rows = {At20("summer", "Done !"), At20("winter", "Done !"), "All files OK !"},
       .after = {{"summer", "s"}, {"winter", "w"}},
       .options = {.env = {"TZ=Europe/Berlin"}},
       .mtimes = {{"summer", 1626343200}, {"winter", 1610708400}}},
      // Ctrl-C while a large entry is written: the entry's temporary file
      // goes, the file of its name stays as it was.
      {.name = "CtrlCInALargeEntry",
       .container = [] { return LargeEntry("huge.bin", 200000); },
       .before = {{"huge.bin", "old"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("y")}}, {"huge.bin", {CtrlC}, true}},
       .after = {{"huge.bin", "old"}, {ListFile, "*"}},
       .end = {true, 0}},
      // An extended key gives 0 and then its scan code: F7's (0x41, 'A')
      // answers the first question after it started the run, Always yes.
      {.name = "ScanCodeOfTheStartKeyAnswersTheFirstQuestion",
       .archive = {{"hello.txt", "new"}, {"two", "2"}},
       .before = {{"hello.txt", "old"}, {"two", "old"}},
       .steps = {{std::string(StartPrompt), {F(7)}}},
       .rows = {At20("hello.txt", "Done !"), At20("two", "Done !"), "All files OK !"},
       .after = {{"hello.txt", "new"}, {"two", "2"}}},
      // Any key but ESC starts the run; an arrow's scan code (0x48, 'H')
      // is no answer, so the question still waits for its own key.
      {.name = "ArrowKeyStartsAndItsScanCodeIsNoAnswer",
       .archive = {{"hello.txt", "new"}},
       .before = {{"hello.txt", "old"}},
       .steps = {{std::string(StartPrompt), {Up}}, {Question, {Text("n")}}},
       .rows = {At20("hello.txt", "Done !"), "All files OK !"},
       .after = {{"hello.txt", "old"}}},
      {.name = "LetterKeyStartsTheRun",
       .archive = {{"a", "1"}},
       .steps = {{std::string(StartPrompt), {Text("q")}}},
       .rows = {At20("a", "Done !"), "All files OK !"},
       .after = {{"a", "1"}}},
      // A container whose magic is damaged is not read at all.
      {.name = "DamagedMagicIsACrcError",
       .container = [] {
         std::vector<uint8_t> c = Container({ArchiveFile{"hello.txt", "Hello"}});
         c[3] ^= 0x01;
         return c;
       },
       .rows = {"CRC Error !"},
       .end = {false, 1},
       .cursor = CursorPos{8, 1}},
      // A typed character beyond ASCII is one key, and no answer.
      {.name = "TypedUtf8CharacterIsOneKeyAndNoAnswer",
       .archive = {{"caf\x82.txt", "new"}, {"second", "new second"}},
       .before = {{"caf\u00E9.txt", "old"}, {"second", "old second"}},
       .steps = {{std::string(StartPrompt), {Enter}},
                 {At20("caf\u00E9.txt", Question, 8), {Text("\u00E4"), Text("y")}},
                 {At20("second", Question), {Text("\u00E4"), Text("n")}}},
       .rows = {At20("caf\u00E9.txt", "Done !", 8), At20("second", "Done !"), "All files OK !"},
       .after = {{"caf\u00E9.txt", "new"}, {"second", "old second"}}},
      {.name = "LinkAtAnEntrysNameIsReplacedNotFollowed",
       .archive = {{"link.txt", "new content"}},
       .steps = {{std::string(StartPrompt), {Enter}}, {Question, {Text("y")}}},
       .rows = {At20("link.txt", "Done !"), "All files OK !"},
       .after = {{"link.txt", "new content"}, {"target.txt", "untouched"}},
       .links = {{"link.txt", "target.txt"}},
       .skipWindows = "symbolic links are Unix's: wine shows a Windows program the file a link points to, "
                      "and Windows' own links are no files wine's folders can hold"},
  };
}

// Every file and folder under `dir` by its path there, a file with its
// content, a folder as "<folder>"; the self-extracting file left out.
std::map<std::string, std::string> FolderContents(const fs::path& dir, const std::string& sfx) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (name == sfx) continue;
    files[name] = e.is_directory() && !e.is_symlink() ? "<folder>" : FileText(e.path());
  }
  return files;
}

// A test with a fresh work folder, which describes every run on failure.
class StubTest : public E2eTest {
 protected:
  StubSession& Start(const StubBackend& backend, const std::vector<uint8_t>& container,
                     const SessionOptions& options = {}, const fs::path& dir = {}) {
    const fs::path in = dir.empty() ? workDir() : dir;
    sfx_ = backend.makeSfx(in, container);
    sessions_.push_back(backend.start(in, sfx_, options));
    return *sessions_.back();
  }
  StubSession* Play(const Scenario& s, const StubBackend& backend, const fs::path& dir);
  void TearDown() override {
    if (HasFailure())
      for (auto& s : sessions_) std::fprintf(stderr, "---- run ----\n%s\n", s->describe().c_str());
    sessions_.clear();
    E2eTest::TearDown();
  }
  std::map<std::string, std::string> Files() const { return FolderContents(workDir(), sfx_); }
  // Waits until a temporary file of 3 MB or more is in the work folder.
  static bool WaitUntilWriting(StubSession& run, const fs::path& dir) {
    return run.waitUntil(
        [&] {
          std::error_code ignored;
          for (const fs::directory_entry& e : fs::directory_iterator(dir, ignored))
            if (IsTempName(e.path().filename().string()) && e.file_size(ignored) >= 3000000) return true;
          return false;
        },
        std::chrono::seconds(60));
  }
  const std::string& sfx() const { return sfx_; }

 private:
  std::string sfx_;
  std::vector<std::unique_ptr<StubSession>> sessions_;
};

class Stubs : public StubTest, public ::testing::WithParamInterface<std::tuple<Platform, Scenario>> {};

// Plays the scenario in the folder: what stands there before, the run, its
// keys. Fails the test (and returns nullptr) when a step does not come.
StubSession* StubTest::Play(const Scenario& s, const StubBackend& backend, const fs::path& dir) {
  for (const auto& [name, text] : s.before) WriteFile(dir / name, text);
  for (const std::string& name : s.readOnly) fs::permissions(dir / name, fs::perms(0444));
  for (const std::string& folder : s.folders) fs::create_directories(dir / folder);
  for (const auto& [name, target] : s.links) {
    WriteFile(dir / target, "untouched");
    fs::create_symlink(target, dir / name);
  }
  StubSession& run = Start(backend, s.container ? s.container() : Container(s.archive, s.tree ? ContainerVersion::Tree : ContainerVersion::Flat), s.options, dir);
  for (const Step& step : s.steps) {
    if (!run.waitForText(step.waitFor)) {
      ADD_FAILURE() << "waiting for \"" << step.waitFor << "\"\n" << run.describe();
      return nullptr;
    }
    if (step.writing && !WaitUntilWriting(run, dir)) {
      ADD_FAILURE() << "the entry is not written\n" << run.describe();
      return nullptr;
    }
    run.typeKeys(step.keys);
  }
  return &run;
}

TEST_P(Stubs, RunAsTheTableSays) {
  const auto& [platform, s] = GetParam();
  if (platform == Platform::Linux && s.skipLinux) GTEST_SKIP() << "not on Linux: " << s.skipLinux;
  if (platform == Platform::Windows && s.skipWindows) GTEST_SKIP() << "not on Windows: " << s.skipWindows;
  const std::unique_ptr<StubBackend> backend = BackendFor(platform);
  StubSession* played = Play(s, *backend, workDir());
  ASSERT_TRUE(played);
  StubSession& run = *played;
  const ExitStatus expected = s.end.interrupted ? backend->interrupted() : Exited(s.end.code);
  ASSERT_EQ(run.waitForExit(), expected) << run.describe();

  if (!s.screen.empty()) {
    for (const auto& [row, text] : s.screen) EXPECT_EQ(run.screenRow(row), text) << "row " << row;
    if (s.cursor) {
      EXPECT_EQ(run.cursor(), *s.cursor);
    }
  } else if (!s.options.stdinBytes) {
    // The greeting, then the rows of the entries and the summary.
    EXPECT_EQ(run.screenRow(1), "");
    EXPECT_EQ(run.screenRow(2).rfind("QRX - archiver version ", 0), 0u) << run.screenRow(2);
    EXPECT_EQ(run.screenRow(4), "");
    EXPECT_EQ(run.screenRow(5), StartPrompt);
    EXPECT_EQ(run.screenRow(6), "");
    if (!s.end.interrupted) {
      for (size_t i = 0; i <= s.rows.size(); ++i)
        EXPECT_EQ(run.screenRow(FirstEntryRow + int(i)), i < s.rows.size() ? s.rows[i] : "")
            << "row " << FirstEntryRow + int(i);
    }
    if (s.cursor) {
      EXPECT_EQ(run.cursor(), *s.cursor);
    }
    for (auto [row, column] : s.lightRed) EXPECT_TRUE(run.isLightRed(row, column)) << row << "," << column;
    EXPECT_FALSE(run.isLightRed(5, 1)) << "the prompt";
  } else {
    const std::string err = run.errorText();
    size_t at = 0;
    for (const std::string& line : s.errorLines) {
      at = err.find(line, at);
      ASSERT_NE(at, std::string::npos) << "\"" << line << "\" in standard error:\n" << err;
    }
  }

  std::map<std::string, std::string> files = Files();
  std::map<std::string, std::string> after = s.after;
  for (auto& [name, text] : after)
    if (text == "*" && files.count(name)) text = files[name];  // there, whatever it holds
  EXPECT_EQ(files, after);
  for (const auto& [name, seconds] : s.mtimes) {
    struct stat st{};
    ASSERT_EQ(::stat(work(name).c_str(), &st), 0) << name;
    EXPECT_EQ(int64_t(st.st_mtime), seconds) << name;
  }

  // Beyond the table: the Windows stub's screen is the Linux stub's, every
  // row and the cursor, and so are its files and its standard error.
  if (platform == Platform::Windows && !s.skipLinux) {
    const fs::path linuxDir = workDir().parent_path() / "linux";
    fs::create_directories(linuxDir);
    StubSession* linuxRun = Play(s, *BackendFor(Platform::Linux), linuxDir);
    ASSERT_TRUE(linuxRun);
    linuxRun->waitForExit();
    if (s.options.stdinBytes) {
      EXPECT_EQ(run.errorText(), linuxRun->errorText());
    } else if (!s.steps.empty() && s.steps.back().writing) {
      // Keys typed while an entry is written land at whatever point its
      // progress has reached on each system: the entry's row is the same up
      // to its progress, the cursor stays on it, the rest is the same.
      const int entryRow = linuxRun->cursor().row;
      EXPECT_EQ(run.cursor().row, entryRow);
      for (int row = 1; row <= 25; ++row) {
        if (row == entryRow)
          EXPECT_EQ(run.screenRow(row).substr(0, 19), linuxRun->screenRow(row).substr(0, 19)) << "row " << row;
        else
          EXPECT_EQ(run.screenRow(row), linuxRun->screenRow(row)) << "row " << row << " (Windows, then Linux)";
      }
    } else {
      for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(run.screenRow(row), linuxRun->screenRow(row)) << "row " << row << " (Windows, then Linux)";
      EXPECT_EQ(run.cursor(), linuxRun->cursor());
    }
    EXPECT_EQ(files, FolderContents(linuxDir, "x"));
  }
}

std::string TestName(const ::testing::TestParamInfo<Stubs::ParamType>& info) {
  return std::string(PlatformName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, Stubs,
                         ::testing::Combine(::testing::Values(Platform::Linux, Platform::Windows),
                                            ::testing::ValuesIn(Scenarios())),
                         TestName);

// ---- Windows alone ---------------------------------------------------------

// What Windows itself says of the files: the helper win_attrs.exe under wine.
std::vector<std::string> WindowsAttributes(const fs::path& dir, const std::vector<std::string>& names) {
  const fs::path out = dir.parent_path() / "win_attrs.out";
  const int rc = RunWineProgram(QRX_WIN_ATTRS_PATH, names, dir, out);
  const std::string text = FileText(out);
  if (rc != 0) throw std::runtime_error("win_attrs.exe failed (" + std::to_string(rc) + "): " + text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void SetWindowsAttributes(const fs::path& dir, const std::string& name, unsigned attrs) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", attrs);
  if (RunWineProgram(QRX_WIN_ATTRS_PATH, {"--set", hex, name}, dir, dir.parent_path() / "win_attrs.out") != 0)
    throw std::runtime_error("win_attrs.exe --set " + std::string(hex) + " " + name + " failed");
}

class WindowsStub : public StubTest {
 protected:
  const std::unique_ptr<StubBackend> backend = BackendFor(Platform::Windows);
};

// Names Windows' files cannot hold, refused as the unsafe ones are: the
// row shows the name (a control byte as its glyph) and the verdict,
// nothing is made, the summary counts them and the run ends with 1.
TEST_F(WindowsStub, NamesWindowsCannotHoldAreRefused) {
  const std::vector<std::pair<std::string, std::string>> names = {  // stored, shown
      {"CON", "CON"},     {"con.txt", "con.txt"}, {"AUX .log", "AUX .log"}, {"COM1", "COM1"},
      {"LPT9", "LPT9"},   {"a.", "a."},           {"a ", "a "},             {"a<b", "a<b"},
      {"a\"b", "a\"b"},   {"a|b", "a|b"},         {"a?b", "a?b"},           {"a*b", "a*b"},
      {"a\x01" "b", "a\u263Ab"}};
  std::vector<ArchiveFile> archive;
  for (const auto& [stored, shown] : names) archive.push_back({stored, "must not be written"});
  archive.push_back({"good", "fine"});
  StubSession& run = Start(*backend, Container(archive));
  ASSERT_TRUE(run.waitForText(StartPrompt)) << run.describe();
  run.typeKeys({Enter});
  ASSERT_EQ(run.waitForExit(), Exited(1)) << run.describe();
  int row = FirstEntryRow;
  for (const auto& [stored, shown] : names) EXPECT_EQ(run.screenRow(row++), At20(shown, Refused)) << shown;
  EXPECT_EQ(run.screenRow(row++), At20("good", "Done !"));
  EXPECT_EQ(run.screenRow(row++), "All files OK !");
  EXPECT_EQ(run.screenRow(row++), std::to_string(names.size()) + " names refused, not written !");
  EXPECT_EQ(run.screenRow(row), "");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"good", "fine"}}));
}

// A read-only and a hidden file under entries' names are asked about and
// replaced after y; afterwards every file has the attributes the archive
// gives it, as Windows reads them.
TEST_F(WindowsStub, ReadOnlyAndHiddenFilesAreReplacedWithTheArchivesAttributes) {
  WriteFile(work("ro.txt"), "old");
  WriteFile(work("hid.txt"), "old");
  SetWindowsAttributes(workDir(), "ro.txt", AttrReadOnly | AttrArchive);
  SetWindowsAttributes(workDir(), "hid.txt", AttrHidden | AttrArchive);
  ASSERT_EQ(WindowsAttributes(workDir(), {"ro.txt", "hid.txt"}), (std::vector<std::string>{"00000021", "00000022"}));
  StubSession& run = Start(*backend, Container({{"ro.txt", "new ro"},
                                                {"hid.txt", "new hid"},
                                                {"made-ro.txt", "ro", DefaultDosTime, AttrReadOnly | AttrArchive},
                                                {"made-hid.txt", "h", DefaultDosTime, AttrHidden | AttrArchive}}));
  ASSERT_TRUE(run.waitForText(StartPrompt)) << run.describe();
  run.typeKeys({Enter});
  ASSERT_TRUE(run.waitForText(At20("ro.txt", Question))) << run.describe();
  run.typeKeys({Text("y")});
  ASSERT_TRUE(run.waitForText(At20("hid.txt", Question))) << run.describe();
  run.typeKeys({Text("y")});
  ASSERT_EQ(run.waitForExit(), Exited(0)) << run.describe();
  EXPECT_EQ(run.screenRow(FirstEntryRow), At20("ro.txt", "Done !"));
  EXPECT_EQ(run.screenRow(FirstEntryRow + 1), At20("hid.txt", "Done !"));
  EXPECT_EQ(run.screenRow(FirstEntryRow + 4), "All files OK !");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"ro.txt", "new ro"}, {"hid.txt", "new hid"}, {"made-ro.txt", "ro"}, {"made-hid.txt", "h"}}));
  EXPECT_EQ(WindowsAttributes(workDir(), {"ro.txt", "hid.txt", "made-ro.txt", "made-hid.txt"}),
            (std::vector<std::string>{"00000020", "00000020", "00000021", "00000022"}));
}

}  // namespace
}  // namespace qrx::e2e
