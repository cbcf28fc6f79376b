// Whole runs on the in-memory platform: the rows an entry leaves on the
// screen, the overwrite question and its answers, verdicts, refused names
// (unsafe ones, and those the system's files cannot hold), creation
// failures, how a file comes to stand under an entry's name, and the ends
// of the run.
#include <algorithm>

#include "core_fixture.h"
#include "control/list_file.h"
#include "format/names.h"

namespace qrxtest {
namespace {

constexpr int FirstEntryRow = 7;  // below the banner, the prompt and two line ends
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes> ";
const std::string LeftText = "100 % left to decompress.  ";
const std::string SkipText = "100 % left to \"SKIP\".  ";

std::string At20(const std::string& name, const std::string& status) {
  return name + std::string(19 - name.size(), ' ') + status;
}

bool Wrote(const std::string& text) {
  auto w = Mem().Writes();
  return std::find(w.begin(), w.end(), text) != w.end();
}

class Lifecycle : public CoreRun {
 protected:
  RunResult Run(const std::vector<NamedContent>& files, const std::string& keys = "") {
    return Extract(ContainerOf(files, LiteralStream(files)), keys);
  }
};

TEST_F(Lifecycle, RowsOfShortAndLongNames) {
  std::string n14(14, 'n'), n15(15, 'p'), n255(255, 'w');
  RunResult r = Run({{n14, "fourteen"}, {n15, "fifteen"}, {n255, "long"}});
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  int y = FirstEntryRow;
  EXPECT_EQ(Row(y++), n14 + "     Done !");
  EXPECT_EQ(Row(y++), n15);
  EXPECT_EQ(Row(y++), std::string(19, ' ') + "Done !");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Row(y++), std::string(80, 'w'));
  EXPECT_EQ(Row(y++), std::string(15, 'w'));
  EXPECT_EQ(Row(y++), std::string(19, ' ') + "Done !");
  EXPECT_EQ(Row(y++), "All files OK !");
  EXPECT_EQ(Mem().Bytes(n255), "long");
  EXPECT_FALSE(Mem().Exists(ListFileName));
}

TEST_F(Lifecycle, StoredDateTimeAndAttributesAreApplied) {
  RunResult r = Run({{"ro.txt", "x", 0x5A2B6C3Du, 0x21}, {"plain", "y", 0x2737486Au, 0x20}});
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Mem().Node("ro.txt")->DosTime, 0x5A2B6C3Du);
  EXPECT_EQ(Mem().Node("ro.txt")->Attr, 0x21);
  EXPECT_EQ(Mem().Node("plain")->Attr, 0x20);
}

TEST_F(Lifecycle, AnswersToTheOverwriteQuestion) {
  struct Case {
    const char* what;
    std::string keys;
    std::string second, third;  // what the existing files hold afterwards
    int questions;
  } cases[] = {
      {"yes, then no", "yn", "new2", "old3", 2},
      {"upper-case yes and no", "YN", "new2", "old3", 2},
      {"always yes: no further question", "a", "new2", "new3", 1},
      {"F7 arrives as 0 and scan code 0x41, which is A", std::string("\0\x41", 2), "new2", "new3", 1},
      {"ignored keys before the answer", "\r\x1bxq n" "y", "old2", "new3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform::Reset();
    Mem().AddFile("two", "old2");
    Mem().AddFile("three", "old3");
    RunResult r = Run({{"one", "new1"}, {"two", "new2"}, {"three", "new3"}}, c.keys);
    ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
    EXPECT_EQ(Mem().Bytes("one"), "new1");
    EXPECT_EQ(Mem().Bytes("two"), c.second);
    EXPECT_EQ(Mem().Bytes("three"), c.third);
    auto w = Mem().Writes();
    EXPECT_EQ(std::count(w.begin(), w.end(), Question), c.questions);
    EXPECT_EQ(Mem().KeysLeft(), 0u);
  }
}

// The first entry writes its status text and then the question over it; a
// later entry is asked first and its status text then covers the question's
// start. A skipped later entry shows the skip text.
TEST_F(Lifecycle, QuestionAndStatusTextOrder) {
  Mem().AddFile("first", "old");
  Mem().AddFile("later", "old");
  RunResult r = Run({{"first", "1"}, {"later", "2"}}, "yn");
  ASSERT_EQ(r.ExitCode, 0);
  std::vector<std::string> w = Mem().Writes();
  std::vector<std::string> expected = {"first", LeftText, Question, "Done !", "later", Question, SkipText, "Done !",
                                       "All files OK !"};
  w.erase(w.begin(), w.begin() + 3);  // the banner and prompt
  EXPECT_EQ(w, expected);
  EXPECT_EQ(Mem().Bytes("later"), "old");
}

TEST_F(Lifecycle, CrcMismatchErasesTheNewFileAndKeepsTheOld) {
  auto entries = EntriesOf({{"good", "fine"}, {"bad", "damaged"}, {"kept", "also bad"}});
  entries[1].crc ^= 1;
  entries[2].crc ^= 0x80000000u;
  Mem().AddFile("kept", "precious");
  std::vector<NamedContent> files = {{"good", "fine"}, {"bad", "damaged"}, {"kept", "also bad"}};
  RunResult r = Extract(ContainerOf(entries, LiteralStream(files)), "y");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(Row(FirstEntryRow + 1), At20("bad", "CRC ERROR !"));
  EXPECT_EQ(Row(FirstEntryRow + 3), "2 Errors found !");
  EXPECT_EQ(Mem().Bytes("good"), "fine");
  EXPECT_FALSE(Mem().Exists("bad"));
  EXPECT_EQ(Mem().Bytes("kept"), "precious");
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"good", "kept"}));  // no temporary left
}

TEST_F(Lifecycle, SkippedEntriesAreStillJudged) {
  auto entries = EntriesOf({{"a", "aaa"}, {"b", "bbb"}});
  entries[1].crc ^= 1;
  Mem().AddFile("b", "mine");
  RunResult r = Extract(ContainerOf(entries, LiteralStream({{"a", "aaa"}, {"b", "bbb"}})), "n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(Row(FirstEntryRow + 1), At20("b", "CRC ERROR !"));
  EXPECT_EQ(Mem().Bytes("b"), "mine");
}

// Names that would leave the current directory, or that are no plain file
// name, are decoded and judged but never created or asked about.
TEST_F(Lifecycle, RefusedNames) {
  const std::string names[] = {"", ".", "..", "../up", "/abs", "a\\b", "c:x", std::string("nul\0l", 5), "two\nlines", "qrx3tmp.$$$", "QRX3TMP.$$$",
                               "me.exe"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    MemoryPlatform::Reset();
    Mem().AddHardLink("me.exe", Mem().SelfPath());
    RunResult r = Run({{"ok1", "1"}, {name, "payload"}, {"ok2", "2"}}, "a");
    EXPECT_EQ(r.ExitCode, 1) << Mem().ScreenText();
    EXPECT_TRUE(Wrote(SkipText));
    EXPECT_FALSE(Wrote(Question));
    EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"me.exe", "ok1", "ok2"}));
    EXPECT_EQ(Mem().Bytes("ok2"), "2");
  }
}

// A CP437 name is created in UTF-8, and every rule looks at that name: the
// existence test and the question, the running archive, the length.
TEST_F(Lifecycle, Cp437NamesAreCreatedInUtf8) {
  Mem().AddFile("caf\u00E9.txt", "old");
  Mem().AddHardLink("m\u00E9.exe", Mem().SelfPath());
  const std::string tooLong(200, '\x82');  // 400 bytes in UTF-8
  RunResult r = Run({{"caf\x82.txt", "new"}, {"\x84rger", "2"}, {"m\x82.exe", "self"}, {tooLong, "long"},
                     {"Gr\u00FC\u00DFe", "utf-8"}},
                    "y");
  ASSERT_EQ(r.ExitCode, 1) << Mem().ScreenText();  // two names refused
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"Gr\u00FC\u00DFe", "caf\u00E9.txt", "m\u00E9.exe",
                                                     "\u00E4rger"}));
  EXPECT_EQ(Mem().Bytes("caf\u00E9.txt"), "new");
  EXPECT_EQ(Mem().Bytes("\u00E4rger"), "2");
  EXPECT_EQ(Mem().Bytes("Gr\u00FC\u00DFe"), "utf-8");
  auto w = Mem().Writes();
  EXPECT_EQ(std::count(w.begin(), w.end(), Question), 1);
  EXPECT_EQ(std::count(w.begin(), w.end(), SkipText), 2);  // the running archive and the long name
  // Shown as stored: the CP437 bytes (glyphs on a terminal), the UTF-8
  // name's characters one by one.
  EXPECT_EQ(Row(FirstEntryRow), At20("caf\x82.txt", "Done !"));
  EXPECT_EQ(Row(FirstEntryRow + 1), At20("\x84rger", "Done !"));
}

TEST_F(Lifecycle, RefusedFirstEntryShowsTheSkipText) {
  RunResult r = Run({{"../evil", "x"}, {"fine", "y"}});
  EXPECT_EQ(r.ExitCode, 1);
  auto w = Mem().Writes();
  EXPECT_EQ(w.at(4), SkipText);
  EXPECT_EQ(Mem().Names(), std::vector<std::string>{"fine"});
}

// A refused entry is decoded and judged but never written, so its row
// never says "Done !": intact it says so, damaged it is a CRC error like any
// other. Every refused name is counted on a line of its own below the
// summary, and the run exits with 1. Each name is tried as the first entry
// and as a later one, with its CRC matching and not.
TEST_F(Lifecycle, RefusedEntriesAreReportedAndCounted) {
  const std::string refusedNames[] = {"../evil1", "/tmp/x/evil2", "sub/evil3", "..",     ".",
                                      "c:foo",    "a\\b",         "QRX3TMP.$$$", "me.exe"};
  for (const std::string& name : refusedNames) {
    for (bool first : {true, false}) {
      for (bool damaged : {false, true}) {
        SCOPED_TRACE(name + (first ? ", first" : ", later") + (damaged ? ", damaged" : ", intact"));
        MemoryPlatform::Reset();
        Mem().AddHardLink("me.exe", Mem().SelfPath());  // the running archive under a second name
        Mem().AddDirectory("sub");
        std::vector<NamedContent> files = {{"ok1", "1"}, {name, "payload"}, {"ok2", "2"}};
        if (first) files.erase(files.begin());
        auto entries = EntriesOf(files);
        if (damaged) entries[first ? 0 : 1].crc ^= 1;
        RunResult r = Extract(ContainerOf(entries, LiteralStream(files)));
        EXPECT_FALSE(r.RunError) << r.Report;
        EXPECT_EQ(r.ExitCode, 1) << Mem().ScreenText();
        int y = FirstEntryRow;
        if (!first) {
          EXPECT_EQ(Row(y++), At20("ok1", "Done !"));
        }
        EXPECT_EQ(Row(y++), At20(name, damaged ? "CRC ERROR !" : "Refused: unsafe name !"));
        EXPECT_EQ(Row(y++), At20("ok2", "Done !"));
        EXPECT_EQ(Row(y++), damaged ? "1 Errors found !" : "All files OK !");
        EXPECT_EQ(Row(y++), "1 names refused, not written !");
        EXPECT_EQ(Row(y), "");
        EXPECT_TRUE(Wrote(SkipText));
        EXPECT_FALSE(Wrote(Question));
        const std::vector<std::string> written = first ? std::vector<std::string>{"me.exe", "ok2", "sub"}
                                                       : std::vector<std::string>{"me.exe", "ok1", "ok2", "sub"};
        EXPECT_EQ(Mem().Names(), written);  // no temporary, no list file
        EXPECT_FALSE(Mem().Exists("/tmp/x/evil2"));
        EXPECT_FALSE(Mem().Exists("sub/evil3"));
        EXPECT_EQ(Mem().Bytes(Mem().SelfPath()), Mem().Bytes("me.exe"));
        EXPECT_EQ(Mem().Bytes("ok2"), "2");
      }
    }
  }
}

// A name the platform's files cannot hold as stored is refused like an
// unsafe one, before anything is made for it: judged, shown "Refused:
// unsafe name !", counted, exit code 1. On Windows that is a device name in
// any case and with any extension, a dot or blank at the end, < > " | ? *
// and the control bytes; on the Posix default the same archive extracts
// every entry. The neighbours of device names are ordinary names on both.
TEST_F(Lifecycle, NamesTheFilesCannotHoldAreRefusedOnTheirSystemOnly) {
  const std::string windowsOnly[] = {"CON",  "con.txt", "Nul .tar", "LPT9.log", "a.",     "b ",
                                     "why?", "<tag>",   "pipe|d",   "say\"hi\"", "star*", "bell\x07"};
  for (const std::string& name : windowsOnly) {
    for (uint8_t system : {uint8_t(NameSystemPosix), uint8_t(NameSystemWindows)}) {
      const bool windows = system == NameSystemWindows;
      SCOPED_TRACE(testing::PrintToString(name) + (windows ? " on Windows" : " on Linux"));
      MemoryPlatform::Reset();
      Mem().SetNameSystem(system);
      RunResult r = Run({{"ok1", "1"}, {name, "payload"}, {"COM10", "2"}});
      EXPECT_FALSE(r.RunError) << r.Report;
      EXPECT_EQ(r.ExitCode, windows ? 1 : 0) << Mem().ScreenText();
      EXPECT_EQ(Row(FirstEntryRow), At20("ok1", "Done !"));
      EXPECT_EQ(Row(FirstEntryRow + 1), At20(name, windows ? "Refused: unsafe name !" : "Done !"));
      EXPECT_EQ(Row(FirstEntryRow + 2), At20("COM10", "Done !"));
      EXPECT_EQ(Row(FirstEntryRow + 3), "All files OK !");
      EXPECT_EQ(Row(FirstEntryRow + 4), windows ? "1 names refused, not written !" : "");
      EXPECT_FALSE(Wrote(Question));
      std::vector<std::string> made = {"COM10", "ok1"};
      if (!windows) made.push_back(name);
      std::sort(made.begin(), made.end());
      EXPECT_EQ(Mem().Names(), made);  // no temporary, no list file
      EXPECT_EQ(Mem().Bytes("COM10"), "2");
      if (!windows) {
        EXPECT_EQ(Mem().Bytes(name), "payload");
      }
    }
  }
}

// Refused names among answered, written and damaged entries: an entry
// answered n is no refusal and keeps its "Done !"; each count stands on its
// own line.
TEST_F(Lifecycle, RefusedNamesAmongOtherVerdicts) {
  const std::vector<NamedContent> files = {{"kept", "new"},   {"../evil1", "e1"}, {"c:foo", "e2"},
                                           {"good", "fine"},  {"bad", "broken"},  {"sub/evil3", "e3"}};
  auto entries = EntriesOf(files);
  entries[2].crc ^= 1;  // c:foo
  entries[4].crc ^= 1;  // bad
  Mem().AddFile("kept", "old");
  RunResult r = Extract(ContainerOf(entries, LiteralStream(files)), "n");
  EXPECT_FALSE(r.RunError) << r.Report;
  EXPECT_EQ(r.ExitCode, 1);
  const std::vector<std::string> rows = {
      At20("kept", "Done !"),     At20("../evil1", "Refused: unsafe name !"), At20("c:foo", "CRC ERROR !"),
      At20("good", "Done !"),     At20("bad", "CRC ERROR !"), At20("sub/evil3", "Refused: unsafe name !"),
      "2 Errors found !",         "3 names refused, not written !"};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Row(FirstEntryRow + int(i)), rows[i]);
  EXPECT_EQ(Mem().Bytes("kept"), "old");
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"good", "kept"}));
}

// A refused entry that the archive ends before can only fail: a CRC error,
// and its name is still counted as refused.
TEST_F(Lifecycle, RefusedEntryBehindTheEndOfTheArchive) {
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first" : "later");
    MemoryPlatform::Reset();
    std::vector<NamedContent> files = {{"a", "aaa"}, {"../evil", "never there"}};
    if (first) files.erase(files.begin());
    const std::vector<NamedContent> inStream(files.begin(), files.end() - 1);  // the refused entry's bytes left out
    RunResult r = Extract(ContainerOf(files, inStream.empty() ? Bytes{20} : LiteralStream(inStream)));
    EXPECT_FALSE(r.RunError) << r.Report;
    EXPECT_EQ(r.ExitCode, 1);
    const int y = Mem().Screen().Y;
    EXPECT_EQ(Row(y - 3), At20("../evil", "CRC ERROR !")) << Mem().ScreenText();
    EXPECT_EQ(Row(y - 2), "1 Errors found !");
    EXPECT_EQ(Row(y - 1), "1 names refused, not written !");
  }
}

TEST_F(Lifecycle, ExistingReadOnlyFileAndLinkAreAskedAbout) {
  Mem().AddFile("ro", "old", /*readOnly=*/true);
  Mem().AddSymlink("link", "/outside/target");
  RunResult r = Run({{"ro", "new"}, {"link", "new link"}}, "yy");
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  auto w = Mem().Writes();
  EXPECT_EQ(std::count(w.begin(), w.end(), Question), 2);
  EXPECT_EQ(Mem().Bytes("ro"), "new");
  EXPECT_EQ(Mem().Find("link")->Kind, EntryKind::File);  // the link itself was replaced
}

TEST_F(Lifecycle, FirstEntryThatCannotBeCreated) {
  Mem().AddDirectory("dir");
  RunResult r = Run({{"dir", "x"}, {"next", "y"}}, "y");
  EXPECT_FALSE(r.RunError);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(Row(FirstEntryRow), "Error while creating file !");
  EXPECT_EQ(Mem().ColourAt(1, FirstEntryRow), 12);
  EXPECT_EQ(Mem().ColourAt(1, FirstEntryRow + 1), 7);  // the blank written after it
  EXPECT_TRUE(Mem().Exists(ListFileName));
  EXPECT_FALSE(Mem().Exists("next"));

  MemoryPlatform::Reset();
  Mem().FailCall(Op::CreateTemp, 1, 4);
  r = Run({{"a-long-name-of-many-letters", "x"}});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(Row(FirstEntryRow), "Error while creating file !");
  EXPECT_EQ(Row(FirstEntryRow + 1), At20("", LeftText + "4"));
}

TEST_F(Lifecycle, LaterEntryThatCannotBeCreatedIsARunTimeError) {
  Mem().FailCall(Op::CreateTemp, 2, 4);  // the second entry's temporary
  RunResult r = Run({{"first", "x"}, {"second", "y"}}, "y");
  EXPECT_TRUE(r.RunError);
  EXPECT_EQ(r.ExitCode, 4);
  EXPECT_EQ(r.Report.substr(0, 18), "Run time error  4 ");
  EXPECT_TRUE(Mem().Exists(ListFileName));
}

// A folder under a later entry's name is asked about like anything that
// stands there; it is never replaced: the row says so, it counts, and the
// run goes on.
TEST_F(Lifecycle, FolderUnderALaterEntrysNameIsReportedAndTheRunGoesOn) {
  Mem().AddDirectory("dir");
  RunResult r = Run({{"first", "x"}, {"dir", "y"}, {"last", "z"}}, "y");
  EXPECT_FALSE(r.RunError);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(Row(FirstEntryRow + 1), At20("dir", "Error while creating file !"));
  EXPECT_EQ(Row(FirstEntryRow + 2), At20("last", "Done !"));
  EXPECT_EQ(Row(FirstEntryRow + 3), "1 Errors found !");
  ASSERT_NE(Mem().Find("dir"), nullptr);
  EXPECT_EQ(Mem().Find("dir")->Kind, EntryKind::Directory);
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"dir", "first", "last"}));
}

// The file operations of a run, the entry list file's left out.
std::vector<std::string> EntryFileCalls() {
  std::vector<std::string> calls;
  for (const std::string& c : Mem().FileCalls())
    if (c.find(ListFileName) == std::string::npos && !c.starts_with("Open ")) calls.push_back(c);
  return calls;
}

// Every entry, a new name too, is written under a temporary name, stamped
// and given its attributes while open, closed, and only then given its own
// name; a damaged one is closed and removed. Nothing else is done by name.
TEST_F(Lifecycle, EveryEntryTakesItsNameOnlyOnceIntactAndStamped) {
  auto entries = EntriesOf({{"new", "fresh"}, {"old", std::string(1500, 'o')}, {"bad", "damaged"}, {"empty", ""}});
  entries[2].crc ^= 1;
  Mem().AddFile("old", "before");
  RunResult r = Extract(ContainerOf(entries, LiteralStream({{"new", "fresh"}, {"old", std::string(1500, 'o')},
                                                            {"bad", "damaged"}, {"empty", ""}})),
                        "y");
  ASSERT_EQ(r.ExitCode, 1) << Mem().ScreenText();
  const std::vector<std::string> expected = {
      "CreateTemp qrx-000001.tmp for new", "Write qrx-000001.tmp",  "SetTime qrx-000001.tmp",
      "SetAttr qrx-000001.tmp",            "Close qrx-000001.tmp",  "Rename qrx-000001.tmp to new",
      "CreateTemp qrx-000002.tmp for old", "Write qrx-000002.tmp",  "Write qrx-000002.tmp",
      "SetTime qrx-000002.tmp",            "SetAttr qrx-000002.tmp", "Close qrx-000002.tmp",
      "Rename qrx-000002.tmp to old",      "CreateTemp qrx-000003.tmp for bad", "Close qrx-000003.tmp",
      "Erase qrx-000003.tmp",              "CreateTemp qrx-000004.tmp for empty", "SetTime qrx-000004.tmp",
      "SetAttr qrx-000004.tmp",            "Close qrx-000004.tmp",  "Rename qrx-000004.tmp to empty"};
  EXPECT_EQ(EntryFileCalls(), expected);
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"empty", "new", "old"}));
}

// What stands under an entry's name while the entry is written: nothing,
// or the file that was there, whole.
TEST_F(Lifecycle, NoFileStandsUnderAnEntrysNameWhileItIsWritten) {
  const std::string big(5500, 'b');
  Mem().AddFile("old", "before");
  std::vector<std::string> seen;
  for (int n = 1; n <= 12; ++n)
    Mem().AfterCall(Op::Write, n, [&] {
      seen.push_back((Mem().Exists("new") ? "new:" + Mem().Bytes("new") : "new:-") + " old:" + Mem().Bytes("old"));
    });
  RunResult r = Run({{"new", big}, {"old", big}}, "y");
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  ASSERT_EQ(seen.size(), 12u);  // the list file, then six blocks of each entry
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(seen[i], "new:- old:before") << i;
  for (size_t i = 7; i < 12; ++i) EXPECT_EQ(seen[i], "new:" + big + " old:before") << i;
  EXPECT_EQ(Mem().Bytes("old"), big);
}

// Another user swaps the entry's name for a link right after the rename:
// the attributes and the time were set on the open file before it, so
// nothing follows the link.
TEST_F(Lifecycle, AttributesAreNeverSetThroughALinkPlantedUnderTheName) {
  Mem().AddFile("/outside/victim", "victim");
  std::shared_ptr<FileNode> extracted;
  Mem().AfterCall(Op::Rename, 1, [&] {
    extracted = Mem().Find("ro.txt")->Node;
    Mem().AddSymlink("ro.txt", "/outside/victim");
  });
  RunResult r = Run({{"ro.txt", "read only", 0x5A2B6C3Du, 0x21}});
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->Bytes, "read only");
  EXPECT_EQ(extracted->Attr, 0x21);
  EXPECT_EQ(extracted->DosTime, 0x5A2B6C3Du);
  const FileNode* victim = Mem().Node("/outside/victim");
  EXPECT_FALSE(victim->Attr.has_value());
  EXPECT_FALSE(victim->ReadOnly);
  EXPECT_FALSE(victim->DosTime.has_value());
}

// An intact entry whose name cannot be taken (the rename refused, or a
// folder that appeared under the name while the question waited) is
// reported on its row, counted, its temporary removed, and the run goes on.
TEST_F(Lifecycle, AnEntryThatCannotTakeItsNameIsReportedAndTheRunGoesOn) {
  const std::string notPlaced = "Error while creating file !";
  const struct Case {
    const char* what;
    void (*setUp)();
    std::vector<std::string> rows;
    std::vector<std::string> names;
  } cases[] = {
      {"the first entry's rename refused", [] { Mem().FailCall(Op::Rename, 1, ErrAccessDenied); },
       {At20("one", notPlaced), At20("two", "Done !"), At20("three", "Done !"), "1 Errors found !"},
       {"three", "two"}},
      {"the last entry's rename refused", [] { Mem().FailCall(Op::Rename, 3, ErrAccessDenied); },
       {At20("one", "Done !"), At20("two", "Done !"), At20("three", notPlaced), "1 Errors found !"},
       {"one", "two"}},
      {"a folder planted under a later entry's name",
       [] {
         Mem().AddFile("two", "old");
         Mem().AfterCall(Op::KeyRead, 2, [] { Mem().AddDirectory("two"); });
       },
       {At20("one", "Done !"), At20("two", notPlaced), At20("three", "Done !"), "1 Errors found !"},
       {"one", "three", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform::Reset();
    c.setUp();
    RunResult r = Run({{"one", "1"}, {"two", "2"}, {"three", "3"}}, "y");
    EXPECT_FALSE(r.RunError) << r.Report;
    EXPECT_EQ(r.ExitCode, 1);
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(Row(FirstEntryRow + int(i)), c.rows[i]);
    EXPECT_EQ(Mem().Names(), c.names);  // no temporary left
    for (const std::string& n : c.names) {
      const std::string content = n == "one" ? "1" : n == "two" ? "2" : "3";
      if (Mem().Find(n)->Kind == EntryKind::File) {
        EXPECT_EQ(Mem().Bytes(n), content);
      }
    }
  }
}

// The file steps come before the verdict: a disk that fills up with the
// last block of an entry ends the run with no "Done !" shown for it, and no
// file under its name.
TEST_F(Lifecycle, AFailureInTheFileStepsShowsNoVerdict) {
  const std::vector<NamedContent> files = {{"first", "1"}, {"last", std::string(1500, 'x')}};
  Run(files);
  const uint64_t everything = Mem().BytesWritten();
  MemoryPlatform::Reset();
  Mem().SetDiskFree(everything - 1);
  RunResult r = Run(files);
  EXPECT_TRUE(r.RunError);
  EXPECT_EQ(r.ExitCode, 101);
  EXPECT_EQ(Row(FirstEntryRow), At20("first", "Done !"));
  EXPECT_EQ(Row(FirstEntryRow + 1), At20("last", LeftText.substr(0, LeftText.size() - 2)));
  auto w = Mem().Writes();
  EXPECT_EQ(std::count(w.begin(), w.end(), "Done !"), 1);
  EXPECT_FALSE(Mem().Exists("last"));
}

TEST_F(Lifecycle, EmptyArchiveEndsWithTheSummary) {
  RunResult r = Extract(ContainerOf(std::vector<qrx::ContainerEntry>{}, Bytes{20}));
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Row(FirstEntryRow), "All files OK !");
  EXPECT_TRUE(Mem().Names().empty());
}

TEST_F(Lifecycle, EmptyEntriesLeaveEmptyFiles) {
  RunResult r = Run({{"e1", ""}, {"mid", "abc"}, {"e2", ""}, {"e3", ""}});
  ASSERT_EQ(r.ExitCode, 0);
  for (const char* n : {"e1", "e2", "e3"}) EXPECT_EQ(Mem().Bytes(n), "") << n;
  EXPECT_EQ(Row(FirstEntryRow + 3), At20("e3", "Done !"));
  EXPECT_EQ(Row(FirstEntryRow + 4), "All files OK !");
}

// The refresh comes after a flag group once more than 5000 bytes have been
// produced since the last one, and the count runs on across entries.
TEST_F(Lifecycle, ProgressCountRunsAcrossEntries) {
  std::vector<NamedContent> files = {{"a", std::string(3000, 'a')}, {"b", std::string(3000, 'b')},
                                     {"c", std::string(10000, 'c')}};
  Mem().AddFile("c", "old");
  RunResult r = Run(files, "n");
  ASSERT_EQ(r.ExitCode, 0);
  std::string t = Mem().TranscriptText();
  // 5008 bytes at the first refresh: 2008 of b's 3000; 10016 at the second:
  // 4016 of c's 10000, a skipped entry.
  size_t first = t.find("33 % left to decompress.  ");
  size_t second = t.find("60 % left to \"SKIP\".  ");
  EXPECT_NE(first, std::string::npos) << t;
  EXPECT_NE(second, std::string::npos) << t;
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace qrxtest
