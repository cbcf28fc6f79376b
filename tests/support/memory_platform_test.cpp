// The in-memory platform's own logic: name replacement, temporary names,
// short reads, error numbers, fault injection and the ends of a run.
#include "memory_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace qrxtest;

namespace {

// Each test starts from a fresh platform, because Mem() is one instance for the whole test binary:
// without the Reset, entries, call counts, faults and hooks of an earlier test would leak into the
// next. Tests that walk a table of cases call Reset again for every case.
class MemoryPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { MemoryPlatform::Reset(); }

  // Returns FileWrite's error number. The length is narrowed to 16 bits, so a piece must stay
  // under 65536 bytes: 65536 itself would arrive as 0.
  static int Write(PlatformFile* file, std::string_view bytes) {
    return FileWrite(file, bytes.data(), uint16_t(bytes.size()));
  }
  // Creates `name` holding `bytes`; the result of the creation.
  static int CreateWith(const char* name, std::string_view bytes) {
    PlatformFile file{};
    int error = FileCreate(&file, name);
    // A refused creation is handed back for the caller to judge; a failing write or close is never
    // what a caller wants to see, so those are reported here.
    if (error != 0) return error;
    EXPECT_EQ(Write(&file, bytes), 0);
    EXPECT_EQ(FileClose(&file), 0);
    return 0;
  }
};

TEST_F(MemoryPlatformTest, CreateReplacesTheNameInsteadOfWritingThroughALink) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so each case reaches the
    // platform through Mem() when it is called. That lets the table be built before the Reset that
    // precedes each set-up.
    void (*setUp)();
    const char* untouched;  // the name whose bytes must survive
    const char* bytes;
  };
  const Case cases[] = {
      {"symlink", [] { Mem().AddFile("t", "old"), Mem().AddSymlink("n", "t"); }, "t", "old"},
      {"hard link", [] { Mem().AddFile("t", "old"), Mem().AddHardLink("n", "t"); }, "t", "old"},
      {"link to self", [] { Mem().SetSelf("image"), Mem().AddSymlink("n", "/self.exe"); },
       "/self.exe", "image"},
      {"alias of self", [] { Mem().SetSelf("image"), Mem().AddHardLink("n", "/self.exe"); },
       "/self.exe", "image"},
      {"link to a read-only file",
       [] { Mem().AddFile("t", "old", true), Mem().AddSymlink("n", "t"); }, "t", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before leaves its own "n" behind, and usually a "t". Reset has to come before
    // setUp, or it would wipe what the case just prepared.
    MemoryPlatform::Reset();
    c.setUp();
    ASSERT_EQ(CreateWith("n", "new"), 0);
    // Had the creation followed the link, or written into the shared node, this name would now
    // read "new".
    EXPECT_EQ(Mem().Bytes(c.untouched), c.bytes);
    ASSERT_NE(Mem().Find("n"), nullptr);
    // Find does not follow links, so the kind File shows that the entry itself was replaced.
    EXPECT_EQ(Mem().Find("n")->Kind, EntryKind::File);
    EXPECT_EQ(Mem().Bytes("n"), "new");
  }
}

TEST_F(MemoryPlatformTest, CreateRefusesDirectoriesReadOnlyFilesAndReadOnlyDirectories) {
  struct Case {
    const char* what;
    void (*setUp)();
  };
  // The read-only directory must stay the last case: the checks after the loop rely on that
  // setting still being in force.
  const Case cases[] = {
      {"directory", [] { Mem().AddDirectory("n"); }},
      {"read-only file", [] { Mem().AddFile("n", "old", true); }},
      {"read-only current directory", [] { Mem().SetCurrentDirectoryReadOnly(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform::Reset();
    c.setUp();
    // Taken after setUp, so it holds the case's own entries; the refused creation must neither add
    // nor remove one.
    std::vector<std::string> before = Mem().Names();
    PlatformFile file{};
    EXPECT_EQ(FileCreate(&file, "n"), ErrAccessDenied);
    // A failed creation leaves the PlatformFile closed, and no handle may stay behind in the table
    // either.
    EXPECT_EQ(file.Open, 0);
    EXPECT_EQ(Mem().Names(), before);
    EXPECT_EQ(Mem().OpenHandles(), 0);
  }
  // The current directory is still read-only: no name may change.
  Mem().AddFile("f", "x");
  PlatformFile temp{};
  EXPECT_EQ(FileCreateTemp(&temp, "f"), ErrAccessDenied);
  EXPECT_EQ(FileRename("f", "g"), ErrAccessDenied);
  EXPECT_EQ(FileErase("f"), ErrAccessDenied);
  // AddFile put "f" there despite the read-only directory, since set-up is not held to that rule.
  // That it is still the only name shows that the three refused calls left no temporary file,
  // moved nothing and erased nothing.
  EXPECT_EQ(Mem().Names(), std::vector<std::string>{"f"});
}

TEST_F(MemoryPlatformTest, TemporaryNamesAreFreshAndNeverReplaceAFile) {
  Mem().AddFile("qrx-000001.tmp", "keep");
  PlatformFile a{}, b{};
  const char* forA = "a.txt";
  ASSERT_EQ(FileCreateTemp(&a, forA), 0);
  ASSERT_EQ(FileCreateTemp(&b, "b.txt"), 0);
  // The counter's first name, 000001, is taken by the file added above, so it is skipped: a gets
  // 000002 and b gets 000003.
  EXPECT_STREQ(a.TempName, "qrx-000002.tmp");
  EXPECT_STREQ(b.TempName, "qrx-000003.tmp");
  // This compares pointers, not text: Name refers to the string passed in, which must therefore
  // live as long as Name is used.
  EXPECT_EQ(a.Name, forA);  // the caller's own string
  // The target name does not appear until the temporary file is renamed to it.
  EXPECT_FALSE(Mem().Exists("a.txt"));
  EXPECT_EQ(Write(&a, "A"), 0);
  EXPECT_EQ(FileClose(&a), 0);
  EXPECT_EQ(FileClose(&b), 0);
  EXPECT_EQ(Mem().Bytes("qrx-000001.tmp"), "keep");
  EXPECT_EQ(Mem().Bytes("qrx-000002.tmp"), "A");
  EXPECT_EQ(Mem().Bytes("qrx-000003.tmp"), "");
}

TEST_F(MemoryPlatformTest, RenameReplacesTheTargetEntry) {
  Mem().AddFile("from", "A");
  Mem().AddFile("t", "T");
  Mem().AddSymlink("to", "t");
  // The link "to" is itself replaced, so "t", which it pointed at, keeps its "T".
  ASSERT_EQ(FileRename("from", "to"), 0);
  EXPECT_FALSE(Mem().Exists("from"));
  EXPECT_EQ(Mem().Find("to")->Kind, EntryKind::File);
  EXPECT_EQ(Mem().Bytes("to"), "A");
  EXPECT_EQ(Mem().Bytes("t"), "T");

  // The first rename took "from" away, so a second one finds no source.
  EXPECT_EQ(FileRename("from", "x"), ErrFileNotFound);
  Mem().AddDirectory("dir");
  EXPECT_EQ(FileRename("to", "dir"), ErrAccessDenied);
  EXPECT_EQ(Mem().Bytes("to"), "A");
  // Renaming a name to itself must succeed and keep the file; removing the target before moving
  // the source would lose it.
  EXPECT_EQ(FileRename("to", "to"), 0);
  EXPECT_EQ(Mem().Bytes("to"), "A");
}

TEST_F(MemoryPlatformTest, ShortReadsLeaveTheRestOfTheBufferAlone) {
  Mem().AddFile("f", "abcde");
  PlatformFile file{};
  ASSERT_EQ(FileOpenRead(&file, "f"), 0);
  uint8_t buffer[8];
  // The filler makes any byte written beyond the delivered count visible. In the same way, got
  // starts at 99 so that a call which never set it would show.
  std::memset(buffer, 0xAA, sizeof buffer);
  uint16_t got = 99;
  ASSERT_EQ(FileRead(&file, buffer, 8, &got), 0);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(std::memcmp(buffer, "abcde", 5), 0);
  EXPECT_EQ(buffer[5], 0xAA);
  EXPECT_EQ(buffer[7], 0xAA);
  EXPECT_EQ(FileRead(&file, buffer, 8, &got), 0);  // the end: no error
  EXPECT_EQ(got, 0);

  ASSERT_EQ(FileSeek(&file, 100), 0);  // past the end: no error, nothing read
  EXPECT_EQ(FileRead(&file, buffer, 8, &got), 0);
  EXPECT_EQ(got, 0);

  // From position 1 of "abcde", a request for 8 bytes now delivers only "bc". A short count is
  // therefore no sign of the end; only a count of 0 is.
  Mem().SetReadChunk(2);
  ASSERT_EQ(FileSeek(&file, 1), 0);
  EXPECT_EQ(FileRead(&file, buffer, 8, &got), 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::memcmp(buffer, "bc", 2), 0);
}

TEST_F(MemoryPlatformTest, WritesPastTheEndFillTheGapWithZeros) {
  PlatformFile file{};
  ASSERT_EQ(FileCreate(&file, "f"), 0);
  ASSERT_EQ(Write(&file, "abc"), 0);
  ASSERT_EQ(FileSeek(&file, 1), 0);
  ASSERT_EQ(Write(&file, "X"), 0);
  // The file is "aXc" by now, 3 bytes long. Writing at position 5 makes it 6 bytes, with positions
  // 3 and 4 filled with zeros.
  ASSERT_EQ(FileSeek(&file, 5), 0);
  ASSERT_EQ(Write(&file, "Z"), 0);
  // The length is given because the literal holds zero bytes; without it the string would end
  // after "aXc".
  EXPECT_EQ(Mem().Bytes("f"), std::string("aXc\0\0Z", 6));
}

TEST_F(MemoryPlatformTest, ErrorNumbers) {
  Mem().AddFile("f", "data");
  Mem().AddDirectory("dir");
  Mem().AddSymlink("dangling", "nowhere");
  PlatformFile file{};
  uint16_t got;
  uint8_t byte;
  EXPECT_EQ(FileOpenRead(&file, "missing"), ErrFileNotFound);
  EXPECT_EQ(FileOpenRead(&file, "dangling"), ErrFileNotFound);
  EXPECT_EQ(FileOpenRead(&file, "dir"), ErrAccessDenied);
  // The three failed opens left the file closed, so reading and closing it both give the not-open
  // error.
  EXPECT_EQ(FileRead(&file, &byte, 1, &got), ErrFileNotOpen);
  EXPECT_EQ(FileClose(&file), ErrFileNotOpen);

  ASSERT_EQ(FileOpenRead(&file, "f"), 0);
  EXPECT_EQ(FileWrite(&file, "x", 1), ErrFileNotOpenForOutput);
  // The copy is taken while the file is open, so it still counts itself as open after the original
  // is closed. Its use then fails on the handle number, which is no longer in the table, and gives
  // a different error from the original's.
  PlatformFile stale = file;
  ASSERT_EQ(FileClose(&file), 0);
  EXPECT_EQ(FileClose(&file), ErrFileNotOpen);
  EXPECT_EQ(FileRead(&stale, &byte, 1, &got), ErrInvalidHandle);

  ASSERT_EQ(FileCreateTemp(&file, "g"), 0);
  EXPECT_EQ(FileRead(&file, &byte, 1, &got), ErrFileNotOpenForInput);
  EXPECT_EQ(FileClose(&file), 0);

  // FileCreate's handle reads back what it wrote, after a seek.
  ASSERT_EQ(FileCreate(&file, "h"), 0);
  ASSERT_EQ(FileWrite(&file, "hi", 2), 0);
  // Reading and writing share one position, which stands after "hi" here. The read is at the end,
  // so it succeeds with 0 bytes until the seek goes back.
  EXPECT_EQ(FileRead(&file, &byte, 1, &got), 0);
  EXPECT_EQ(got, 0);
  ASSERT_EQ(FileSeek(&file, 0), 0);
  ASSERT_EQ(FileRead(&file, &byte, 1, &got), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(byte, 'h');
  EXPECT_EQ(FileClose(&file), 0);

  EXPECT_EQ(FileErase("missing"), ErrFileNotFound);
  EXPECT_EQ(FileErase("dir"), ErrAccessDenied);
  EXPECT_EQ(FileSetAttr(&file, 0x20), ErrFileNotOpen);
  EXPECT_EQ(FileSetTime(&file, 0), ErrFileNotOpen);
}

TEST_F(MemoryPlatformTest, AnOpenFileCanBeErasedAndStaysReadable) {
  Mem().AddFile("f", "data");
  PlatformFile file{};
  ASSERT_EQ(FileOpenRead(&file, "f"), 0);
  // Only the entry goes away; the open handle holds its own share of the node, and so the bytes.
  ASSERT_EQ(FileErase("f"), 0);
  EXPECT_FALSE(Mem().Exists("f"));
  char buffer[4];
  uint16_t got;
  ASSERT_EQ(FileRead(&file, buffer, 4, &got), 0);
  // The buffer has no terminating zero, so the string is built from the count.
  EXPECT_EQ(std::string(buffer, got), "data");
}

// Date, time and attributes go to the open file itself, whatever stands
// under its name by then (here: a link planted over it).
TEST_F(MemoryPlatformTest, TimeAndAttributesGoToTheOpenFileNeverToAName) {
  Mem().AddFile("victim", "v");
  PlatformFile file{};
  ASSERT_EQ(FileCreate(&file, "f"), 0);
  EXPECT_EQ(file.Name, std::string("f"));
  // This takes over the name "f", so the file being written no longer stands under any name.
  Mem().AddSymlink("f", "victim");
  ASSERT_EQ(FileSetTime(&file, 0x12345678u), 0);
  ASSERT_EQ(FileSetAttr(&file, 0x21), 0);
  // The node is reached through the handle table, because looking up "f" would now lead to
  // "victim".
  const FileNode& node = *Mem().handles_.at(file.Handle).Node;
  EXPECT_EQ(node.DosTime, 0x12345678u);
  EXPECT_EQ(node.Attr, 0x21);
  // 0x21 includes the DOS read-only bit 0x01, which also sets the node's flag.
  EXPECT_TRUE(node.ReadOnly);
  EXPECT_FALSE(Mem().Node("victim")->Attr.has_value());
  EXPECT_FALSE(Mem().Node("victim")->ReadOnly);
  ASSERT_EQ(FileClose(&file), 0);

  Mem().AddFile("ro", "");
  ASSERT_EQ(FileOpenRead(&file, "ro"), 0);
  // A handle opened for reading is enough to change the attributes.
  ASSERT_EQ(FileSetAttr(&file, 0x01), 0);
  ASSERT_EQ(FileClose(&file), 0);
  EXPECT_EQ(FileCreate(&file, "ro"), ErrAccessDenied);  // read-only now
}

// A temporary file is unfinished until it is renamed or erased: a run-time
// error removes it, open or closed, and nothing else.
TEST_F(MemoryPlatformTest, ARunTimeErrorRemovesTheUnfinishedTemporaryFiles) {
  // The unary plus turns the lambda into the plain function pointer that RunFunction takes.
  RunResult r = RunFunction(+[] {
    // Static, so that the files start zeroed and outlive the jump that abandons this function's
    // frame.
    static PlatformFile open, closed, renamed, erased;
    IoCheck(FileCreateTemp(&open, "a"));
    IoCheck(FileCreateTemp(&closed, "b"));
    IoCheck(FileClose(&closed));
    IoCheck(FileCreateTemp(&renamed, "c"));
    IoCheck(FileClose(&renamed));
    IoCheck(FileRename(renamed.TempName, "c"));
    IoCheck(FileCreateTemp(&erased, "d"));
    IoCheck(FileClose(&erased));
    IoCheck(FileErase(erased.TempName));
    // A non-zero error makes IoCheck end the run, with "open" still open and "closed" closed but
    // not renamed.
    IoCheck(ErrDiskWriteError);
  });
  EXPECT_TRUE(r.RunError);
  // Two of the four files were already settled, by the rename to "c" and by the erase; the other
  // two are removed by the run's end.
  EXPECT_EQ(Mem().Names(), std::vector<std::string>{"c"});
}

// Every file operation is logged in order, a handle by the name it was
// made under; a hook runs once its call has done its work.
TEST_F(MemoryPlatformTest, FileCallsAreLoggedAndHooksRunAfterTheirCall) {
  std::vector<std::string> seen;
  Mem().AfterCall(Op::Rename, 1, [&] {
    // The answer "renamed" proves that the hook runs after the entry has moved.
    seen.push_back(Mem().Exists("to") ? "renamed" : "not yet");
    Mem().AddDirectory("planted");
  });
  Mem().AfterCall(Op::Rename, 2, [&] { seen.push_back("second"); });
  // The second rename has both a fault and a hook: the hook must run even though the call fails.
  Mem().FailCall(Op::Rename, 2, ErrAccessDenied);
  PlatformFile file{};
  ASSERT_EQ(FileCreateTemp(&file, "to"), 0);
  ASSERT_EQ(Write(&file, "x"), 0);
  ASSERT_EQ(FileSetTime(&file, 1), 0);
  ASSERT_EQ(FileSetAttr(&file, 0x20), 0);
  ASSERT_EQ(FileClose(&file), 0);
  ASSERT_EQ(FileRename(file.TempName, "to"), 0);
  EXPECT_EQ(FileRename("to", "again"), ErrAccessDenied);
  EXPECT_EQ(FileErase("to"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"renamed", "second"}));
  EXPECT_TRUE(Mem().Exists("planted"));
  // The failed second rename is listed too, while the folder planted by the hook is not, since
  // set-up calls are no file operations.
  EXPECT_EQ(Mem().FileCalls(),
            (std::vector<std::string>{"CreateTemp qrx-000001.tmp for to", "Write qrx-000001.tmp",
                                      "SetTime qrx-000001.tmp", "SetAttr qrx-000001.tmp", "Close qrx-000001.tmp",
                                      "Rename qrx-000001.tmp to to", "Rename to to again", "Erase to"}));
}

TEST_F(MemoryPlatformTest, NameKinds) {
  Mem().SetSelf("image");
  Mem().AddFile("f", "");
  Mem().AddDirectory("dir");
  Mem().AddSymlink("to-dir", "dir");
  Mem().AddSymlink("dangling", "nowhere");
  Mem().AddSymlink("self-link", "/self.exe");
  Mem().AddSymlink("self-link-2", "self-link");
  Mem().AddHardLink("self-alias", "/self.exe");
  PlatformFile self{};
  // NameSelf is decided by the file behind this open handle, not by the path: every name that
  // leads to the same file counts, and without the handle none does.
  ASSERT_EQ(FileOpenRead(&self, OwnExecutablePath()), 0);
  struct Case {
    const char* name;
    NameKind withSelfOpen;
    NameKind withoutSelf;
  };
  // A link counts as plain whether it leads to a directory or to nothing; only one that ends at
  // the open executable is told apart.
  const Case cases[] = {
      {"missing", NameAbsent, NameAbsent},      {"f", NamePlain, NamePlain},
      {"dir", NameDirectory, NameDirectory},    {"to-dir", NamePlain, NamePlain},
      {"dangling", NamePlain, NamePlain},       {"self-link", NameSelf, NamePlain},
      {"self-link-2", NameSelf, NamePlain},     {"self-alias", NameSelf, NamePlain},
      {"/self.exe", NameSelf, NamePlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileNameKind(c.name, &self), c.withSelfOpen);
    EXPECT_EQ(FileNameKind(c.name, nullptr), c.withoutSelf);
  }
  ASSERT_EQ(FileClose(&self), 0);
  EXPECT_EQ(FileNameKind("self-alias", &self), NamePlain);  // self no longer open
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"dangling", "dir", "f", "self-alias",
                                                      "self-link", "self-link-2", "to-dir"}));
}

TEST_F(MemoryPlatformTest, FaultsFireAtTheirCallsAndCallsAreCounted) {
  Mem().FailCall(Op::Write, 3, ErrDiskWriteError);
  PlatformFile file{};
  ASSERT_EQ(FileCreate(&file, "f"), 0);
  std::vector<int> results;
  for (const char* piece : {"a", "b", "c", "d"}) results.push_back(Write(&file, piece));
  EXPECT_EQ(results, (std::vector<int>{0, 0, ErrDiskWriteError, 0}));
  // The third call, "c", is the one that fails; the calls around it append as usual, and all four
  // are counted.
  EXPECT_EQ(Mem().Bytes("f"), "abd");  // the failed write stored nothing
  EXPECT_EQ(Mem().Calls(Op::Write), 4);
  EXPECT_EQ(Mem().Calls(Op::Create), 1);

  Mem().FailFrom(Op::KeyRead, 2, ErrHardwareFailure);
  Mem().TypeKeys("xy");
  uint8_t key = 0;
  EXPECT_EQ(KeyRead(&key), 0);
  EXPECT_EQ(KeyRead(&key), ErrHardwareFailure);
  EXPECT_EQ(KeyRead(&key), ErrHardwareFailure);
  // The failed reads left the key byte as the first read set it.
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(Mem().KeysLeft(), 1u);  // a failed read takes no key

  Mem().FailCall(Op::ConsoleWrite, 1, ErrHardwareFailure);
  EXPECT_EQ(ConsoleWrite(reinterpret_cast<const uint8_t*>("no"), 2), ErrHardwareFailure);
  // The failed write reached neither the screen nor the transcript.
  EXPECT_EQ(Mem().Row(1), "");
  EXPECT_EQ(Mem().Writes().size(), 0u);
}

TEST_F(MemoryPlatformTest, AFullDiskStoresWhatFitsAndFails) {
  Mem().SetDiskFree(5);
  PlatformFile file{};
  ASSERT_EQ(FileCreate(&file, "f"), 0);
  EXPECT_EQ(Write(&file, "abc"), 0);
  // "abc" used 3 of the 5 bytes, so "de" is stored and the call still fails. The next write has no
  // room at all and stores nothing.
  EXPECT_EQ(Write(&file, "def"), ErrDiskWriteError);
  EXPECT_EQ(Write(&file, "g"), ErrDiskWriteError);
  EXPECT_EQ(Mem().Bytes("f"), "abcde");
}

TEST_F(MemoryPlatformTest, RunsEndByHaltRunErrorOrReturn) {
  RunResult halted = RunFunction(+[] {
    IoCheck(0);
    Halt(3);
  });
  EXPECT_EQ(halted.ExitCode, 3);
  EXPECT_FALSE(halted.RunError);
  EXPECT_FALSE(halted.Returned);
  EXPECT_EQ(halted.Report, "");

  RunResult checked = RunFunction(+[] { IoCheck(ErrAccessDenied); });
  EXPECT_TRUE(checked.RunError);
  EXPECT_EQ(checked.ExitCode, 5);
  char expected[64];
  // The address is printed as its low 32 bits, so a 64-bit place has to be narrowed the same way
  // to match.
  std::snprintf(expected, sizeof expected, "Run time error  5 at 0x%08X\r\n",
                unsigned(uint32_t(checked.Where)));
  EXPECT_EQ(checked.Report, expected);
  EXPECT_NE(checked.Where, 0u);  // the caller's place

  // No keys were queued, so the read fails with 100 and IoCheck ends the run.
  RunResult noKeys = RunFunction(+[] {
    uint8_t key;
    IoCheck(KeyRead(&key));
  });
  EXPECT_EQ(noKeys.ExitCode, ErrDiskReadError);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the address open.
  EXPECT_EQ(noKeys.Report.rfind("Run time error  100 at 0x", 0), 0u);

  RunResult returned = RunFunction(+[] {});
  EXPECT_TRUE(returned.Returned);
  EXPECT_EQ(returned.Report, "");  // only this run's output
}

TEST_F(MemoryPlatformTest, TheWriteCapEndsAnEndlessWriter) {
  Mem().SetWriteCap(10, 203);
  RunResult result = RunFunction(+[] {
    static PlatformFile file;
    IoCheck(FileCreate(&file, "big"));
    // Nothing in the loop ends it but the cap: two writes store 8 bytes, and the third would reach
    // 12, so only its "ab" is stored before the run ends.
    for (;;) IoCheck(FileWrite(&file, "abcd", 4));
  });
  EXPECT_TRUE(result.Capped);
  EXPECT_TRUE(result.RunError);
  EXPECT_EQ(result.ExitCode, 203);
  EXPECT_EQ(result.Report, "Run time error  203 at 0x00000000\r\n");
  // The file outlives the run's abnormal end because FileCreate made it; only files from
  // FileCreateTemp are removed.
  EXPECT_EQ(Mem().Bytes("big"), "abcdabcdab");
}

TEST_F(MemoryPlatformTest, TheTranscriptKeepsEveryConsoleOperationInOrder) {
  Mem().SetScreen(40, 5, 3, 2);
  Mem().TypeKeys("y");
  ConsoleInit();
  ConsoleWrite(reinterpret_cast<const uint8_t*>("ab"), 2);
  ConsoleLineEnd();
  ConsoleGotoXY(20, 3);
  ConsoleGotoXY(41, 1);  // off the screen: recorded, the cursor stays
  ConsoleClearEol();
  ConsoleTextColor(ColourLightRed);
  ConsoleWrite(reinterpret_cast<const uint8_t*>("E"), 1);
  uint8_t key;
  KeyRead(&key);
  KeyRead(&key);
  // The one queued key is "y", byte 121; the second read finds the queue empty and is recorded as
  // well.
  EXPECT_EQ(Mem().TranscriptText(),
            "[init]ab\n[goto 20,3][goto 41,1][clreol][colour 12]E[key 121][no key]");
  // Event 0 is the init, so event 1 is the write of "ab", made at the cursor position given to
  // SetScreen.
  const ConsoleEvent& first = Mem().Transcript()[1];
  EXPECT_EQ(first.AtX, 3);
  EXPECT_EQ(first.AtY, 2);
  EXPECT_EQ(Mem().Row(2), "  ab");
  // The "E" landed in column 20 of row 3, which shows that the move off the screen left the cursor
  // alone.
  EXPECT_EQ(Mem().Row(3), std::string(19, ' ') + "E");
  EXPECT_EQ(Mem().ColourAt(20, 3), ColourLightRed);
  // The empty first row stays as a leading line break, while the empty rows 4 and 5 are dropped.
  EXPECT_EQ(Mem().ScreenText(), "\n  ab\n" + std::string(19, ' ') + "E");
}

}  // namespace
