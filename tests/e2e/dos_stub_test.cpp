// The DOS stub in DOSBox: whole extractions, the overwrite question and
// its answers, damaged entries, the start prompt's ESC, names DOS cannot
// hold, Ctrl-C, a large entry, and an archive made by `qrx create --stub
// dos`, checked on the saved text screen (the same rows as the Linux
// stub's), by the exit code and by the files left on the drive. DOSBox folds the names it creates to upper case and keeps
// neither times nor attributes, so those go unchecked here.
//
// DOSBox must be there: without it every test fails.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "archive/container_writer.h"
#include "dosbox_session.h"
#include "encode/encoder.h"

namespace qrx::e2e {
namespace {

constexpr int FirstEntryRow = 7;  // below the banner, the prompt and two line ends
const std::string Banner1Start = "QRX - archiver version ";
const std::string Banner2 = "Made by the QRX developers. Free to copy, share and pass on.";
const std::string Prompt = "Press almost any key to start extraction,  or ESC to quit !";
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes>";  // as a trimmed row shows it
constexpr uint8_t LightGrey = 7, LightRed = 12;

std::string At20(const std::string& name, const std::string& status) {
  return name + std::string(19 - name.size(), ' ') + status;
}

FileContent File(std::string name, std::string_view text) {
  return {std::move(name), std::vector<uint8_t>(text.begin(), text.end())};
}

// The container of the files, compressed as qrx makes it, in the version
// they need; `damage` flips the stored CRC-32 of the entries it names.
std::vector<uint8_t> Container(const std::vector<FileContent>& files, const std::set<std::string>& damage = {}) {
  std::vector<uint8_t> stream = EncodeStream(Concatenate(files), Level::Normal);
  std::vector<ContainerEntry> entries = EntriesFor(files);
  for (ContainerEntry& e : entries)
    if (damage.count(e.name)) e.crc ^= 0x00010000u;
  return BuildContainer(entries, stream.at(0), std::span(stream).subspan(1), VersionFor(entries));
}

// Files of the stub's own left on the drive: an entry's temporary
// (QRX?????.TMP) or a replaced file stepped aside (QRX?????.OLD).
std::vector<std::string> Temporaries(const std::set<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& n : names)
    if (n.size() == 12 && n.rfind("QRX", 0) == 0 && (n.substr(8) == ".TMP" || n.substr(8) == ".OLD"))
      found.push_back(n);
  return found;
}

// Every end of the run puts back the vectors it changed.
void ExpectVectorsRestored(const DosRun& run) {
  ASSERT_EQ(run.vectorsBefore.size(), 12u) << run.describe();
  EXPECT_EQ(run.vectorsAfter, run.vectorsBefore) << "the vectors of INT 1Bh, 23h and 24h";
}

class DosStub : public ::testing::Test {
 protected:
  // The self-extractor SFX.EXE of the container, on the drive.
  void MakeSfx(const std::vector<uint8_t>& container) {
    WriteSelfExtractor(dos.file("SFX.EXE"), ReadFileBytes(QRX_DOS_STUB_PATH), container);
  }
  DosRun Run(const std::vector<uint8_t>& container, const std::vector<BiosKey>& keys) {
    MakeSfx(container);
    return dos.run("SFX.EXE", keys);
  }
  // The banner, the prompt and the row the key was read on, as the Linux
  // stub shows them.
  static void ExpectGreeting(const DosRun& run) {
    EXPECT_EQ(run.screen.row(1), "");
    EXPECT_EQ(run.screen.row(2).rfind(Banner1Start, 0), 0u) << run.screen.row(2);
    EXPECT_EQ(run.screen.row(3), Banner2);
    EXPECT_EQ(run.screen.row(4), "");
    EXPECT_EQ(run.screen.row(5), Prompt);
  }

  DosboxSession dos;
};

TEST_F(DosStub, WholeRunScreenAndFiles) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\r\n";
  // (DOSBox makes no file of a name with bytes above 0x7F: CP437 names are
  // seen on the screen alone, among the refused names.)
  const std::vector<FileContent> files = {File("TEXT.TXT", text), File("readme", "read me\r\n"),
                                          File("EMPTY.DAT", ""), File("A-1_B~2.$$$", "marks")};
  DosRun run = Run(Container(files), {KeyEnter});
  ASSERT_EQ(run.exitCode, 0) << run.describe();
  ExpectGreeting(run);
  EXPECT_EQ(run.screen.row(6), "");
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("TEXT.TXT", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 1), At20("readme", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 2), At20("EMPTY.DAT", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 3), At20("A-1_B~2.$$$", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 4), "All files OK !");
  EXPECT_EQ(run.screen.cursorRow, FirstEntryRow + 5);
  EXPECT_EQ(run.screen.cursorColumn, 1);
  for (int column = 1; column <= 20; ++column)
    EXPECT_EQ(run.screen.attribute(FirstEntryRow, column) & 0x0F, LightGrey) << column;
  EXPECT_EQ(dos.readFile("TEXT.TXT"), text);
  EXPECT_EQ(dos.readFile("README"), "read me\r\n");
  EXPECT_EQ(dos.readFile("EMPTY.DAT"), "");
  EXPECT_EQ(dos.readFile("A-1_B~2.$$$"), "marks");
  // No list file, no temporary.
  EXPECT_EQ(dos.names(), (std::set<std::string>{"SFX.EXE", "TEXT.TXT", "README", "EMPTY.DAT", "A-1_B~2.$$$"}));
  ExpectVectorsRestored(run);
}

// The question stands at column 20 of the entry's row; the answer decides
// what becomes of the existing file, and "Always yes" holds for the rest.
TEST_F(DosStub, OverwriteQuestionAnswers) {
  struct Case {
    std::vector<BiosKey> answers;
    std::string one, two;  // the files after the run
    std::string rowOne, rowTwo;
  };
  const std::vector<Case> cases = {
      {{KeyFor('y'), KeyFor('n')}, "new one", "old two", "Done !", "100 % left to \"SKIP\".  "},
      {{KeyFor('n'), KeyFor('Y')}, "old one", "new two", "100 % left to \"SKIP\".  ", "Done !"},
      {{KeyFor('a')}, "new one", "new two", "Done !", "Done !"},
      // Keys that answer nothing are passed over.
      {{KeyFor('x'), KeyEnter, KeyFor('A')}, "new one", "new two", "Done !", "Done !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rowOne + " / " + c.rowTwo);
    dos.writeFile("ONE", "old one");
    dos.writeFile("TWO", "old two");
    std::vector<BiosKey> keys = {KeyEnter};
    keys.insert(keys.end(), c.answers.begin(), c.answers.end());
    DosRun run = Run(Container({File("one", "new one"), File("two", "new two")}), keys);
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(dos.readFile("ONE"), c.one);
    EXPECT_EQ(dos.readFile("TWO"), c.two);
    // A skipped entry keeps the question's row, its status over the text.
    const std::string one = run.screen.row(FirstEntryRow), two = run.screen.row(FirstEntryRow + 1);
    if (c.rowOne == "Done !") {
      EXPECT_EQ(one, At20("one", "Done !")) << run.describe();
    } else {
      EXPECT_EQ(one.substr(0, 19), "one" + std::string(16, ' ')) << run.describe();
    }
    if (c.rowTwo == "Done !") {
      EXPECT_EQ(two, At20("two", "Done !")) << run.describe();
    }
    EXPECT_EQ(run.screen.row(FirstEntryRow + 2), "All files OK !") << run.describe();
    EXPECT_TRUE(Temporaries(dos.names()).empty());
  }
}

// DOS renames onto no existing name: the old file steps aside under a name
// of its own, the verified new one takes the name, and only then is the
// old one removed. When the new one cannot take the name, the old one gets
// it back: nothing is lost, and no file of ours is left.
TEST_F(DosStub, ReplacingAFileLosesNothingWhenTheRenameFails) {
  struct Case {
    int failingRename;  // 0: none
    int exitCode;
    std::string verdict, content;
  };
  const Case cases[] = {
      {0, 0, "Done !", "new"},
      {1, 1, "Error while creating file !", "old"},  // the old file cannot step aside
      {2, 1, "Error while creating file !", "old"},  // the new one cannot take the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingRename);
    dos.writeFile("KEEP.TXT", "old");
    MakeSfx(Container({File("KEEP.TXT", "new"), File("NEXT.TXT", "next")}));
    DosRun run = c.failingRename == 0 ? dos.run("SFX.EXE", {KeyEnter, KeyFor('y')})
                                      : dos.runWithFault("SFX.EXE", {KeyEnter, KeyFor('y')}, 'R', c.failingRename);
    ASSERT_EQ(run.exitCode, c.exitCode) << run.describe();
    EXPECT_EQ(run.screen.row(FirstEntryRow), At20("KEEP.TXT", c.verdict)) << run.describe();
    EXPECT_EQ(run.screen.row(FirstEntryRow + 1), At20("NEXT.TXT", "Done !")) << run.describe();
    EXPECT_EQ(dos.readFile("KEEP.TXT"), c.content);
    EXPECT_EQ(dos.names(), (std::set<std::string>{"SFX.EXE", "KEEP.TXT", "NEXT.TXT"}));
    std::filesystem::remove(dos.file("NEXT.TXT"));
  }
}

TEST_F(DosStub, CtrlCAtTheQuestionEndsTheRun) {
  dos.writeFile("ASKED.TXT", "old");
  // Ctrl-C answers the question by ending the run: the screen shows it.
  DosRun run = Run(Container({File("asked.txt", "new")}), {KeyEnter, KeyCtrlC});
  ASSERT_EQ(run.exitCode, 130) << run.describe();
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("asked.txt", Question)) << run.describe();
  EXPECT_EQ(dos.readFile("ASKED.TXT"), "old");
  EXPECT_TRUE(Temporaries(dos.names()).empty()) << run.describe();
  ExpectVectorsRestored(run);
}

// DOS folds case: an entry whose name folds to one already made meets the
// question, and the answer decides, as for any file standing there.
TEST_F(DosStub, NamesThatFoldToOneMeetTheQuestion) {
  DosRun run = Run(Container({File("readme.txt", "first"), File("README.TXT", "second"), File("ReadMe.Txt", "third")}),
                   {KeyEnter, KeyFor('y'), KeyFor('n')});
  ASSERT_EQ(run.exitCode, 0) << run.describe();
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("readme.txt", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 1), At20("README.TXT", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 2).substr(0, 19), "ReadMe.Txt         ") << run.describe();
  EXPECT_EQ(dos.readFile("README.TXT"), "second");
  EXPECT_EQ(dos.names(), (std::set<std::string>{"SFX.EXE", "README.TXT"}));
}

TEST_F(DosStub, DamagedEntryIsErasedAndCounted) {
  dos.writeFile("KEPT.TXT", "the old one");
  const std::vector<FileContent> files = {File("good.txt", "fine"), File("BAD.TXT", "damaged"),
                                          File("kept.txt", "also damaged")};
  DosRun run = Run(Container(files, {"BAD.TXT", "kept.txt"}), {KeyEnter, KeyFor('y')});
  ASSERT_EQ(run.exitCode, 1) << run.describe();
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("good.txt", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 1), At20("BAD.TXT", "CRC ERROR !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 2), At20("kept.txt", "CRC ERROR !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 3), "2 Errors found !");
  EXPECT_EQ(dos.readFile("KEPT.TXT"), "the old one");  // what stood there stays
  EXPECT_EQ(dos.names(), (std::set<std::string>{"SFX.EXE", "GOOD.TXT", "KEPT.TXT"}));
  ExpectVectorsRestored(run);
}

TEST_F(DosStub, EscAtThePromptQuitsLeavingNothing) {
  DosRun run = Run(Container({File("never.txt", "x")}), {KeyEsc});
  ASSERT_EQ(run.exitCode, 0) << run.describe();
  ExpectGreeting(run);
  EXPECT_EQ(run.screen.row(6), "");
  EXPECT_EQ(run.screen.cursorRow, 7);
  EXPECT_EQ(run.screen.cursorColumn, 1);
  EXPECT_EQ(dos.names(), std::set<std::string>{"SFX.EXE"});
  ExpectVectorsRestored(run);
}

// Names DOS would cut, change or open as a device are refused row by row;
// the others go on.
// A name is shown as stored: a CP437 name by its glyphs, a UTF-8 one by
// the CP437 glyphs of its characters, '?' in each cell of one CP437 lacks.
TEST_F(DosStub, NamesDosCannotHoldAreRefused) {
  struct Refused {
    std::string name, shown;
    int cells;
  };
  // Two runs, so that every row stays on the screen.
  const std::vector<std::vector<Refused>> runs = {
      {
          {"longername.txt", "longername.txt", 14}, {"name.html", "name.html", 9},
          {"two.dots.txt", "two.dots.txt", 12},     {"with blank", "with blank", 10},
          {"trailing.", "trailing.", 9},            {"con", "con", 3},
          {"NUL.TXT", "NUL.TXT", 7},                {"lpt1.doc", "lpt1.doc", 8},
          {"clock$", "clock$", 6},                  {"a+b", "a+b", 3},
      },
      {
          {"r\x82sum\x82-long.txt", "résumé-long.txt", 15},  // CP437, and too long
          {"día-de-fiesta.txt", "día-de-fiesta.txt", 17},       // UTF-8 with a CP437 form, too long
          {"日本.txt", "????.txt", 8},                          // UTF-8 without one
          {"sfx.exe", "sfx.exe", 7},                            // the running program itself
          {"QRX3TMP.$$$", "QRX3TMP.$$$", 11},                   // the list file
      },
  };
  for (const std::vector<Refused>& refused : runs) {
    SCOPED_TRACE(refused.front().name);
    std::vector<FileContent> files;
    for (const Refused& r : refused) files.push_back(File(r.name, "refused"));
    files.push_back(File("ok.txt", "taken"));
    MakeSfx(Container(files));
    const std::string program = dos.readFile("SFX.EXE");
    DosRun run = dos.run("SFX.EXE", {KeyEnter});
    ASSERT_EQ(run.exitCode, 1) << run.describe();
    int row = FirstEntryRow;
    for (const Refused& r : refused) {
      // A name of 15 bytes or more has a row of its own, its verdict below.
      if (r.name.size() >= 15) {
        EXPECT_EQ(run.screen.row(row++), r.shown);
        EXPECT_EQ(run.screen.row(row++), At20("", "Refused: unsafe name !"));
      } else {
        EXPECT_EQ(run.screen.row(row++), r.shown + std::string(size_t(19 - r.cells), ' ') + "Refused: unsafe name !");
      }
    }
    EXPECT_EQ(run.screen.row(row++), At20("ok.txt", "Done !"));
    EXPECT_EQ(run.screen.row(row++), "All files OK !");
    EXPECT_EQ(run.screen.row(row++), std::to_string(refused.size()) + " names refused, not written !");
    EXPECT_EQ(dos.names(), (std::set<std::string>{"SFX.EXE", "OK.TXT"}));
    EXPECT_TRUE(dos.readFile("SFX.EXE") == program) << "the program itself changed";
    std::filesystem::remove(dos.file("OK.TXT"));
  }
}

TEST_F(DosStub, CtrlCAtThePromptEndsTheRun) {
  DosRun run = Run(Container({File("never.txt", "x")}), {KeyCtrlC});
  ASSERT_EQ(run.exitCode, 130) << run.describe();
  ExpectGreeting(run);
  EXPECT_EQ(run.screen.cursorRow, 6);
  EXPECT_EQ(dos.names(), std::set<std::string>{"SFX.EXE"});
  ExpectVectorsRestored(run);
}

// On a screen in yellow on blue, the stub writes light grey and light red
// on the blue, and the row it ends on is yellow on blue again from the
// cursor on, so what the shell writes next is in its own colour.
TEST_F(DosStub, ColoursOfTheRowsAndTheEnd) {
  constexpr uint8_t Found = 0x1E;
  std::filesystem::create_directory(dos.file("FOLDER"));
  MakeSfx(Container({File("folder", "x"), File("next", "y")}));
  DosRun run = dos.run("SFX.EXE", {KeyEnter, KeyFor('y')}, Found);
  ASSERT_EQ(run.exitCode, 1) << run.describe();
  EXPECT_EQ(run.screen.row(5), Prompt);
  EXPECT_EQ(run.screen.attribute(5, 1), 0x10 | LightGrey);
  EXPECT_EQ(run.screen.row(FirstEntryRow), "Error while creating file !");
  EXPECT_EQ(run.screen.attribute(FirstEntryRow, 1), 0x10 | LightRed);
  const int end = run.screen.cursorRow;
  ASSERT_EQ(end, FirstEntryRow + 1) << run.describe();
  for (int column = run.screen.cursorColumn; column <= DosScreen::Columns; ++column)
    EXPECT_EQ(run.screen.attribute(end, column), Found) << column;
  EXPECT_EQ(run.screen.attribute(DosScreen::Rows, 1), Found);  // what the stub never touched
  EXPECT_FALSE(std::filesystem::exists(dos.file("NEXT")));
}

// On a monochrome adapter (mode 7) the screen is the video memory at
// B000h: the same rows, and the row the run ends on in the colour found.
TEST_F(DosStub, MonochromeAdapter) {
  dos.setMachine("hercules");
  DosRun run = Run(Container({File("MONO.TXT", "one colour"), File("EMPTY", "")}), {KeyEnter});
  ASSERT_EQ(run.exitCode, 0) << run.describe();
  ExpectGreeting(run);
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("MONO.TXT", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 1), At20("EMPTY", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 2), "All files OK !");
  EXPECT_EQ(run.screen.cursorRow, FirstEntryRow + 3);
  EXPECT_EQ(run.screen.attribute(FirstEntryRow + 3, 1), run.screen.attribute(DosScreen::Rows, 1));
  EXPECT_EQ(dos.readFile("MONO.TXT"), "one colour");
}

// Rows below the last scroll the screen up: the greeting goes off the top,
// every entry's row stays whole, and the summary stands on the last row
// with the cursor below it, on a new row blank in the stub's colour.
TEST_F(DosStub, ScrollsAtTheLastRow) {
  std::vector<FileContent> files;
  for (int i = 1; i <= 22; ++i) files.push_back(File("FILE" + std::to_string(i) + ".TXT", "file " + std::to_string(i)));
  MakeSfx(Container(files));
  DosRun run = dos.run("SFX.EXE", {KeyEnter}, 0x1E);
  ASSERT_EQ(run.exitCode, 0) << run.describe();
  // 6 rows of greeting, 22 entries, the summary, the cursor's row: 30 rows,
  // five of them scrolled off.
  EXPECT_EQ(run.screen.row(1), "");  // the row the start key was read on
  for (int i = 1; i <= 22; ++i)
    EXPECT_EQ(run.screen.row(i + 1), At20("FILE" + std::to_string(i) + ".TXT", "Done !")) << run.describe();
  EXPECT_EQ(run.screen.row(24), "All files OK !");
  EXPECT_EQ(run.screen.row(25), "");
  EXPECT_EQ(run.screen.cursorRow, 25);
  EXPECT_EQ(run.screen.cursorColumn, 1);
  EXPECT_EQ(run.screen.attribute(24, 1), 0x10 | LightGrey);
  EXPECT_EQ(run.screen.attribute(25, 1), 0x1E);  // the end's row in the colour found
  for (int i = 1; i <= 22; ++i) EXPECT_EQ(dos.readFile("FILE" + std::to_string(i) + ".TXT"), "file " + std::to_string(i));
}

// Ctrl-Break while an entry is being written ends the run at the next
// file call: the unfinished temporary file is removed, the file that stood
// under the entry's name stays as it was, the screen's colour is put back,
// and the exit code is 130. (The list file stays, as on the other stubs.)
TEST_F(DosStub, CtrlBreakWhileWritingRemovesTheTemporary) {
  dos.writeFile("BIG.DAT", "old");
  MakeSfx(Container({File("BIG.DAT", std::string(300000, 'x') + "end")}));
  DosRun run = dos.runWithFault("SFX.EXE", {KeyEnter, KeyFor('y')}, 'B', 40);
  ASSERT_EQ(run.exitCode, 130) << run.describe();
  EXPECT_EQ(run.screen.row(FirstEntryRow).substr(0, 19), "BIG.DAT" + std::string(12, ' ')) << run.describe();
  EXPECT_NE(run.screen.row(FirstEntryRow).find("% left to decompress."), std::string::npos) << run.describe();
  EXPECT_EQ(dos.readFile("BIG.DAT"), "old");
  EXPECT_TRUE(Temporaries(dos.names()).empty()) << run.describe();
  ExpectVectorsRestored(run);
}

// A disk that fills up is a run-time error: its report goes to standard
// output, which DOS writes at the cursor: behind the entry's progress, as
// a terminal shows the Linux stub's. The exit code is 101, and no
// temporary file is left.
TEST_F(DosStub, FullDiskIsARunTimeError) {
  MakeSfx(Container({File("FULL.DAT", std::string(100000, 'y'))}));
  DosRun run = dos.runWithFault("SFX.EXE", {KeyEnter}, 'F', 20);
  ASSERT_EQ(run.exitCode, 101) << run.describe();
  const std::string row = run.screen.row(FirstEntryRow);
  const std::string progress = At20("FULL.DAT", "");
  ASSERT_EQ(row.rfind(progress, 0), 0u) << run.describe();
  const size_t report = row.find("Run time error  101 at 0x");
  ASSERT_NE(report, std::string::npos) << run.describe();
  EXPECT_NE(row.find("% left to decompress.  "), std::string::npos) << row;
  EXPECT_EQ(row.size(), report + 33) << row;  // eight hex digits, then the line end
  EXPECT_EQ(row.find_first_not_of("0123456789ABCDEF", report + 25), std::string::npos) << row;
  EXPECT_EQ(run.screen.cursorRow, FirstEntryRow + 1) << run.describe();
  EXPECT_FALSE(std::filesystem::exists(dos.file("FULL.DAT")));
  EXPECT_TRUE(Temporaries(dos.names()).empty()) << run.describe();
  ExpectVectorsRestored(run);
}

// An archive of the second version: a path's folders are entered one by
// one and made where missing, a folder entry is made, and a path with a
// component DOS cannot hold, or a file where a folder must be, is refused.
TEST_F(DosStub, FoldersOfTheSecondVersion) {
  dos.writeFile("BLOCKED", "a file, not a folder");
  std::vector<FileContent> files = {File("DOCS", ""),
                                    File("DOCS/README.TXT", "read me"),
                                    File("SRC/LIB/UTIL.C", "int util;"),
                                    File("SRC/MAIN.C", "int main;"),
                                    File("longfolder/X.TXT", "refused"),
                                    File("BLOCKED/Y.TXT", "refused"),
                                    File("EMPTY", "")};
  files[0].attr = AttrDirectory;
  files.back().attr = AttrDirectory;
  std::vector<uint8_t> container = Container(files);
  ASSERT_EQ(container.at(ContainerVersionAt), ContainerMagicTree[ContainerVersionAt]);
  DosRun run = Run(container, {KeyEnter});
  ASSERT_EQ(run.exitCode, 1) << run.describe();
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("DOCS", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 1), "DOCS/README.TXT");  // 15 bytes: a row of its own
  EXPECT_EQ(run.screen.row(FirstEntryRow + 2), At20("", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 3), At20("SRC/LIB/UTIL.C", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 4), At20("SRC/MAIN.C", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 5), "longfolder/X.TXT");
  EXPECT_EQ(run.screen.row(FirstEntryRow + 6), At20("", "Refused: unsafe name !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 7), At20("BLOCKED/Y.TXT", "Refused: unsafe name !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 8), At20("EMPTY", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 9), "All files OK !");
  EXPECT_EQ(run.screen.row(FirstEntryRow + 10), "2 names refused, not written !");
  EXPECT_EQ(dos.readFile("DOCS/README.TXT"), "read me");
  EXPECT_EQ(dos.readFile("SRC/LIB/UTIL.C"), "int util;");
  EXPECT_EQ(dos.readFile("SRC/MAIN.C"), "int main;");
  EXPECT_TRUE(std::filesystem::is_directory(dos.file("EMPTY")));
  EXPECT_EQ(dos.readFile("BLOCKED"), "a file, not a folder");
  EXPECT_EQ(dos.names(), (std::set<std::string>{"SFX.EXE", "BLOCKED", "DOCS", "SRC", "EMPTY"}));
  for (const char* folder : {"DOCS", "SRC", "SRC/LIB"})
    for (const auto& entry : std::filesystem::directory_iterator(dos.file(folder)))
      EXPECT_EQ(entry.path().filename().string().rfind("QRX", 0), std::string::npos) << entry.path();
}

TEST_F(DosStub, TwoMegabyteEntry) {
  std::string big;
  big.reserve(2u << 20);
  uint32_t seed = 12345;
  while (big.size() < (2u << 20)) {
    seed = seed * 1103515245u + 12345u;
    big += "record " + std::to_string(seed >> 20) + " of a long file\r\n";
  }
  big.resize(2u << 20);
  DosRun run = Run(Container({File("BIG.DAT", big), File("after.txt", "after")}), {KeyEnter});
  ASSERT_EQ(run.exitCode, 0) << run.describe();
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("BIG.DAT", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 1), At20("after.txt", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 2), "All files OK !");
  EXPECT_TRUE(dos.readFile("BIG.DAT") == big) << "BIG.DAT differs";
  EXPECT_EQ(dos.readFile("AFTER.TXT"), "after");
}

// What `qrx ARGS` prints (standard output and error together) and its exit
// status, run by the shell in the folder `cwd`.
struct QrxOutput {
  int status = -1;
  std::string text;
};
QrxOutput RunQrx(const std::filesystem::path& cwd, const std::string& args) {
  const std::string command = "cd '" + cwd.string() + "' && '" + QRX_TOOL_PATH + "' " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  QrxOutput out;
  if (pipe == nullptr) return out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.text.append(buffer, n);
  const int status = pclose(pipe.release());
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// `qrx create --stub dos` makes an archive that DOS runs as it is: the DOS
// stub qrx carries, then the files of 8.3 names (no warning about them),
// every one extracted intact.
TEST_F(DosStub, ArchiveMadeByQrxCreateRunsInDos) {
  std::string src = (std::filesystem::temp_directory_path() / "qrx-dos-src-XXXXXX").string();
  ASSERT_NE(mkdtemp(src.data()), nullptr);
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() { std::filesystem::remove_all(path); }
  } removeAtEnd{src};
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + " of a.txt\r\n";
  const std::map<std::string, std::string> files = {{"a.txt", text}, {"b.txt", "b, a short one\r\n"}};
  for (const auto& [name, content] : files) {
    std::FILE* f = std::fopen((src + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
  }
  const QrxOutput made = RunQrx(src, "create --stub dos -o '" + dos.file("T.EXE").string() + "' a.txt b.txt");
  ASSERT_EQ(made.status, 0) << made.text;
  EXPECT_EQ(made.text.find("warning"), std::string::npos) << made.text;
  const std::vector<uint8_t> stub = ReadFileBytes(QRX_DOS_STUB_PATH), archive = ReadFileBytes(dos.file("T.EXE"));
  ASSERT_GT(archive.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), archive.begin())) << "T.EXE does not start with the DOS stub";

  DosRun run = dos.run("T.EXE", {KeyEnter});
  ASSERT_EQ(run.exitCode, 0) << run.describe();
  ExpectGreeting(run);
  EXPECT_EQ(run.screen.row(FirstEntryRow), At20("a.txt", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 1), At20("b.txt", "Done !"));
  EXPECT_EQ(run.screen.row(FirstEntryRow + 2), "All files OK !");
  EXPECT_EQ(dos.readFile("A.TXT"), files.at("a.txt"));
  EXPECT_EQ(dos.readFile("B.TXT"), files.at("b.txt"));
  EXPECT_EQ(dos.names(), (std::set<std::string>{"T.EXE", "A.TXT", "B.TXT"}));
  ExpectVectorsRestored(run);
}

// The sealed stub: a DOS program whose header declares exactly its own
// padded file, the ArchiveOffset, so the container is never loaded.
TEST(DosStubFile, HeaderDeclaresThePaddedImage) {
  const std::vector<uint8_t> stub = ReadFileBytes(QRX_DOS_STUB_PATH);
  ASSERT_GE(stub.size(), 32u);
  auto word = [&](size_t at) { return unsigned(stub[at] | stub[at + 1] << 8); };
  EXPECT_EQ(word(0), 0x5A4Du);
  EXPECT_EQ(stub.size() % 512, 0u);
  EXPECT_LE(stub.size(), 20480u);
  const unsigned declared = word(4) * 512 - (word(2) == 0 ? 0 : 512 - word(2));
  EXPECT_EQ(declared, stub.size());
  EXPECT_EQ(ReadArchiveOffset(QRX_DOS_STUB_PATH), stub.size());
  // One segment: the image, the memory beyond it and the stack within 64 KB.
  EXPECT_LE((stub.size() - word(8) * 16) + word(10) * 16 + 0x100, 0x10000u);
}

// The stub runs on a 386 with its 387: not one instruction of a later
// processor (the CRC's carry-less multiplication is not built for it, so
// there is no CPUID either). Read from the linked program's code.
TEST(DosStubFile, UsesNothingNewerThanThe386And387) {
  const std::string command = std::string(QRX_OBJDUMP_PATH) + " -d -M i8086 " + QRX_DOS_STUB_ELF_PATH;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  const std::vector<std::string> later = {
      "bswap", "cmpxchg", "xadd",  "invd",  "wbinvd", "invlpg", "cpuid", "rdtsc", "rdmsr", "cmov",
      "fcmov", "fcomi",   "fucomi", "fisttp", "sysenter", "popcnt", "lzcnt", "tzcnt", "movbe", "pclmul",
      "xmm",   "mm0",     "emms",  "ud2",   "prefetch", "nopw", "nopl", "endbr"};
  char line[512];
  int instructions = 0;
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    const std::string text = line;
    if (text.find(":\t") == std::string::npos) continue;
    ++instructions;
    for (const std::string& word : later) EXPECT_EQ(text.find(word), std::string::npos) << text;
  }
  EXPECT_GT(instructions, 1000) << "objdump read no code from " << QRX_DOS_STUB_ELF_PATH;
}

}  // namespace
}  // namespace qrx::e2e
