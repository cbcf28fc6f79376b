// Start-up of the real extractor: the sealed stub, the banner and the start
// key, the container magic at ArchiveOffset, and the directory spooled into
// the entry list file. Every run is a self-extracting file (stub bytes, then
// container bytes) started in a fresh directory under a pseudo-terminal.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "harness.h"
#include "archive/container_writer.h"
#include "format/version.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char ListFile[] = "qrx3tmp.$$$";
constexpr char BannerStart[] = "QRX - archiver version " QRX_VERSION "\u00DF SFX file, ";

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

FileContent Text(const std::string& name, std::string_view content) { return {name, Bytes(content)}; }

// A small archive that extracts into one file, hello.txt.
std::vector<uint8_t> HelloArchive() { return BuildLiteralContainer({Text("hello.txt", "Hello, world!\r\n")}); }

class StartupTest : public E2eTest {
 protected:
  // The greeting: an empty row, the two banner rows, an empty row, the
  // prompt.
  static void ExpectGreeting(const PtyProcess& p) {
    EXPECT_EQ(p.screenRow(1), "");
    EXPECT_EQ(p.screenRow(2).rfind(BannerStart, 0), 0u) << p.screenRow(2);
    EXPECT_NE(p.screenRow(3), "");
    EXPECT_EQ(p.screenRow(4), "");
    EXPECT_EQ(p.screenRow(5), StartPrompt);
  }

  // Runs the archive to its end with Enter as the start key.
  ExitStatus RunToEnd(std::span<const uint8_t> container, RunOptions options = {}) {
    PtyProcess& p = startSfx(container, std::move(options));
    p.typeKeys("\r");
    return p.waitForExit();
  }

  bool ListFilePresent() const { return fs::symlink_status(work(ListFile)).type() != fs::file_type::not_found; }
};

// ---- The writer and the sealed stub ------------------------------------------

TEST(ContainerWriter, EncodesEntriesLittleEndian) {
  // CATALOG.TXT, 211 bytes, CRC-32 0xD458AA80, 1999-09-23 09:06:14, archive.
  ContainerEntry entry{"CATALOG.TXT", 211, 0xD458AA80u, 0x273748C7u, 0x20};
  std::vector<uint8_t> expected = Bytes("\x0B" "CATALOG.TXT");
  for (uint8_t b : {0xD3, 0x00, 0x00, 0x00, 0x80, 0xAA, 0x58, 0xD4, 0xC7, 0x48, 0x37, 0x27, 0x20, 0x00})
    expected.push_back(b);
  EXPECT_EQ(EncodeEntry(entry), expected);

  std::vector<uint8_t> stream = {0xAB, 0xCD};
  std::vector<uint8_t> container = BuildContainer({entry, {"", 0, 0, 0, 0}}, 0x14, stream);
  std::vector<uint8_t> head = {'Q', 'R', 'X', '0', '1', 0x1A, 0x02, 0x00};
  ASSERT_EQ(container.size(), 8 + expected.size() + 15 + 1 + 2);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), container.begin()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), container.begin() + 8));
  EXPECT_EQ(container[8 + expected.size()], 0);  // the empty name: length 0, no bytes
  EXPECT_EQ(std::vector<uint8_t>(container.end() - 3, container.end()), (std::vector<uint8_t>{0x14, 0xAB, 0xCD}));

  EXPECT_THROW(EncodeEntry({std::string(256, 'n'), 0, 0, 0, 0}), std::length_error);
}

TEST(ContainerWriter, LiteralStreamFillsTheLastGroup) {
  struct Case {
    std::string content, stream;
  } cases[] = {
      {"", std::string(1, '\0') + "00000000"},
      {"abc", std::string(1, '\0') + "abc00000"},
      {"12345678", std::string(1, '\0') + "12345678"},
      {"123456789", std::string(1, '\0') + "12345678" + std::string(1, '\0') + "90000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeLiteralsOnly(Bytes(c.content)), Bytes(c.stream)) << c.content;
}

TEST(ContainerWriter, ArchiveOffsetMarkMustBeUnique) {
  std::string mark(reinterpret_cast<const char*>(ArchiveOffsetMark().data()), ArchiveOffsetMark().size());
  ASSERT_EQ(mark.size(), 18u);
  EXPECT_EQ(FindArchiveOffsetMark(Bytes("xx" + mark + "abcd")), std::optional<size_t>(2));
  EXPECT_EQ(FindArchiveOffsetMark(Bytes("no mark here")), std::nullopt);
  EXPECT_EQ(FindArchiveOffsetMark(Bytes(mark + "abcd" + mark + "abcd")), std::nullopt);
  EXPECT_EQ(FindArchiveOffsetMark(Bytes("x" + mark + "abc")), std::nullopt);  // value cut short
  EXPECT_EQ(FindArchiveOffsetMark(Bytes(mark.substr(0, 17) + "Xabcd")), std::nullopt);
}

TEST(SealedStub, ArchiveOffsetIsItsOwnSize) {
  uintmax_t size = fs::file_size(StubPath());
  EXPECT_EQ(ReadArchiveOffset(StubPath()), size);
  EXPECT_EQ(size % 512, 0u);
  EXPECT_LE(size, 60416u);
  EXPECT_TRUE(fs::status(StubPath()).permissions() == fs::perms(0755));
}

TEST(SealedStub, IsAStaticElfExecutable) {
  const std::vector<uint8_t>& elf = StubBytes();
  ASSERT_GE(elf.size(), 64u);
  ASSERT_EQ(std::string(elf.begin(), elf.begin() + 4), "\x7F" "ELF");
  ASSERT_EQ(elf[4], 2) << "not a 64-bit ELF file";
  ASSERT_EQ(elf[5], 1) << "not little-endian";
  auto u16 = [&](size_t at) { return unsigned(elf[at] | elf[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
  auto u64 = [&](size_t at) { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; };
  EXPECT_EQ(u16(16), 2u) << "e_type is not ET_EXEC (a position-independent or shared object)";
  uint64_t phoff = u64(32);
  unsigned phentsize = u16(54), phnum = u16(56);
  ASSERT_GT(phnum, 0u);
  ASSERT_LE(phoff + uint64_t(phentsize) * phnum, elf.size());
  for (unsigned i = 0; i < phnum; ++i) {
    uint32_t type = u32(size_t(phoff) + i * phentsize);
    EXPECT_NE(type, 3u) << "PT_INTERP: the stub needs a dynamic loader";
    EXPECT_NE(type, 2u) << "PT_DYNAMIC: the stub is dynamically linked";
  }
}

// The sealed stub holds what the system loads and no more: no section
// table, and behind the last segment only the zero bytes up to the next
// multiple of 512.
TEST(SealedStub, HoldsOnlyWhatIsLoaded) {
  const std::vector<uint8_t>& elf = StubBytes();
  ASSERT_GE(elf.size(), 64u);
  auto u16 = [&](size_t at) { return unsigned(elf[at] | elf[at + 1] << 8); };
  auto u64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | elf[at + size_t(i)];
    return v;
  };
  EXPECT_EQ(u64(40), 0u) << "e_shoff";
  EXPECT_EQ(u16(60), 0u) << "e_shnum";
  const uint64_t phoff = u64(32);
  const unsigned phentsize = u16(54), phnum = u16(56);
  uint64_t end = phoff + uint64_t(phentsize) * phnum;
  for (unsigned i = 0; i < phnum; ++i) {
    const size_t at = size_t(phoff) + i * phentsize;
    end = std::max(end, u64(at + 8) + u64(at + 32));  // p_offset + p_filesz
  }
  ASSERT_LE(end, elf.size());
  EXPECT_LT(elf.size() - end, 512u);
  EXPECT_TRUE(std::all_of(elf.begin() + long(end), elf.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(StartupTest, SelfExtractorIsTheStubFollowedByTheContainer) {
  std::vector<uint8_t> container = HelloArchive();
  fs::path sfx = makeSfx(container);
  std::vector<uint8_t> expected = StubBytes();
  expected.insert(expected.end(), container.begin(), container.end());
  EXPECT_EQ(FileBytes(workDir() / sfx), expected);
}

// ---- Greeting and the start key ------------------------------------------------

TEST_F(StartupTest, EscShowsTheGreetingAndQuitsLeavingNothing) {
  PtyProcess& p = startSfx(HelloArchive());
  ExpectGreeting(p);
  EXPECT_EQ(p.cursor(), (CursorPos{6, 1}));  // waiting at the start of the row below the prompt
  termios waiting = p.termiosNow();
  EXPECT_EQ(waiting.c_lflag & (ECHO | ICANON), 0u) << "keys must be read one by one, without echo";
  EXPECT_NE(waiting.c_lflag & ISIG, 0u) << "Ctrl-C must stay the interrupt";

  p.typeKeys("\x1b");
  EXPECT_EQ(p.waitForExit(), Exited(0));
  ExpectGreeting(p);  // unchanged above the cursor...
  EXPECT_EQ(p.cursor(), (CursorPos{7, 1}));  // ...which is two line ends below the prompt
  EXPECT_EQ(p.screenRow(6), "");
  EXPECT_EQ(p.screenRow(7), "");
  EXPECT_EQ(DirNames(workDir()), std::set<std::string>{"x"});
  EXPECT_EQ(p.stdoutText(), "");
  EXPECT_EQ(p.stderrText(), "");

  termios after = p.termiosNow();
  const termios& before = p.termiosAtStart();
  EXPECT_TRUE(IsCookedMode(after));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST_F(StartupTest, EveryOtherKeyStartsTheExtraction) {
  struct Key {
    const char* name;
    std::string bytes;
  } keys[] = {
      {"Enter", "\r"},         {"Ctrl-A", "\x01"}, {"Backspace", "\x7f"},
      {"F7", "\x1b[18~"},      {"cursor up", "\x1b[A"},
      {"letter q", "q"},
  };
  for (const Key& key : keys) {
    SCOPED_TRACE(key.name);
    fs::remove(work("hello.txt"));
    PtyProcess& p = startSfx(HelloArchive());
    p.typeKeys(key.bytes);
    EXPECT_EQ(p.waitForExit(), Exited(0));
    EXPECT_TRUE(p.waitForText("All files OK !"));
    EXPECT_EQ(FileText(work("hello.txt")), "Hello, world!\r\n");
    EXPECT_TRUE(IsCookedMode(p.termiosNow()));
  }
}

// An extended key gives 0 and then its scan code; the scan code of F7 (0x41,
// 'A') is the first key the overwrite question receives: Always yes.
TEST_F(StartupTest, ScanCodeOfTheStartKeyAnswersTheFirstQuestion) {
  WriteFile(work("hello.txt"), "old content");
  PtyProcess& p = startSfx(HelloArchive());
  p.typeKeys("\x1b[18~");
  EXPECT_EQ(p.waitForExit(), Exited(0));
  // The verdict covers the question at once; the byte stream still holds it.
  EXPECT_NE(p.terminalBytes().find("Already exist !"), std::string::npos);
  EXPECT_EQ(FileText(work("hello.txt")), "Hello, world!\r\n");
}

// ---- The container magic -----------------------------------------------------------

TEST_F(StartupTest, EveryMagicByteIsChecked) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("magic byte " + std::to_string(i));
    std::vector<uint8_t> container = HelloArchive();
    container[size_t(i)] ^= 0x01;
    PtyProcess& p = startSfx(container);
    p.typeKeys("\r");
    EXPECT_EQ(p.waitForExit(), Exited(1));
    EXPECT_EQ(p.screenRow(7), "CRC Error !");
    EXPECT_EQ(p.cursor(), (CursorPos{8, 1}));
    EXPECT_FALSE(ListFilePresent());
    EXPECT_EQ(p.stdoutText(), "");
  }
}

TEST_F(StartupTest, ContainerCutShortAtTheMagic) {
  {
    SCOPED_TRACE("no byte behind the stub");
    PtyProcess& p = startSfx({});
    p.typeKeys("\r");
    EXPECT_EQ(p.waitForExit(), Exited(100));
    EXPECT_TRUE(IsRunTimeErrorReport(p.stdoutText(), 100)) << p.stdoutText();
    EXPECT_TRUE(IsCallerTrace(p.stderrText())) << p.stderrText();
    EXPECT_EQ(p.screenRow(7), "");
    EXPECT_FALSE(ListFilePresent());
  }
  for (size_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(std::to_string(n) + " bytes behind the stub");
    PtyProcess& p = startSfx(Bytes(std::string_view("QRX01", n)));
    p.typeKeys("\r");
    EXPECT_EQ(p.waitForExit(), Exited(1));
    EXPECT_EQ(p.screenRow(7), "CRC Error !");
    EXPECT_EQ(p.stdoutText(), "");
    EXPECT_FALSE(ListFilePresent());
  }
}

// The executable is only read: a read-only self-extracting file works for a
// user who cannot write to it.
TEST_F(StartupTest, ReadOnlySelfExtractorWorks) {
  fs::path sfx = makeSfx(HelloArchive(), "x", fs::perms(0555));
  RunOptions options;
  options.unprivileged = true;
  PtyProcess& p = launch(sfx, options);
  ASSERT_TRUE(p.waitForText(StartPrompt));
  p.typeKeys("\r");
  EXPECT_EQ(p.waitForExit(), Exited(0));
  EXPECT_TRUE(p.waitForText("All files OK !"));
  EXPECT_EQ(FileText(work("hello.txt")), "Hello, world!\r\n");
  EXPECT_EQ(p.stdoutText(), "");
}

// ---- The entry list file ---------------------------------------------------------------

// The first entry names a directory, so its file cannot be created and the
// run stops before the decoder has produced anything; the list file stays.
class ListFileTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    fs::create_directory(work("sub"));
  }

  static std::vector<ContainerEntry> Entries() {
    return {
        {"sub", 1435, 0x44530DC6u, 0x2737486Au, 0x20},
        {"CATALOG.TXT", 211, 0xD458AA80u, 0x273748C7u, 0x20},
        {"Long names with spaces are stored", 12, 0x0D65B54Fu, 0x273749B2u, 0x20},
        {"", 0, 0, 0, 0},
        {"cr\r", 7, 0x80000000u, 0x80210000u, 0xFFFF},  // a CR as its last byte; 2044-01-01
        {std::string(255, 'L'), 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu, 1},
    };
  }
  static std::string ExpectedList() {
    return "sub\r\n1435\r\n1146293702\r\n657934442\r\n32\r\n"
           "CATALOG.TXT\r\n211\r\n-732386688\r\n657934535\r\n32\r\n"
           "Long names with spaces are stored\r\n12\r\n224769359\r\n657934770\r\n32\r\n"
           "\r\n0\r\n0\r\n0\r\n0\r\n"
           "cr\r\r\n7\r\n-2147483648\r\n-2145320960\r\n65535\r\n" +
           std::string(255, 'L') + "\r\n-1\r\n-1\r\n2147483647\r\n1\r\n";
  }

  void RunAndExpectList() {
    std::vector<uint8_t> stream = EncodeLiteralsOnly(Bytes("unused"));
    PtyProcess& p = startSfx(BuildContainer(Entries(), DefaultParameter, stream));
    // Should the directory count as an existing file, "y" answers the
    // overwrite question; otherwise it is never read.
    p.typeKeys("\ry");
    EXPECT_EQ(p.waitForExit().kind, ExitStatus::Exited);
    EXPECT_TRUE(p.waitForText("Error while creating file !"));
    EXPECT_EQ(fs::symlink_status(work(ListFile)).type(), fs::file_type::regular);
    EXPECT_EQ(FileText(work(ListFile)), ExpectedList());
  }
};

TEST_F(ListFileTest, HoldsFiveLinesPerEntryByteForByte) { RunAndExpectList(); }

TEST_F(ListFileTest, ReplacesAnEarlierListFile) {
  WriteFile(work(ListFile), std::string(5000, 'x') + "\r\n");
  RunAndExpectList();
}

TEST_F(ListFileTest, ReplacesALinkInsteadOfWritingThroughIt) {
  fs::path outside = workDir().parent_path() / "outside.txt";
  WriteFile(outside, "not to be touched");
  fs::create_symlink(outside, work(ListFile));
  RunAndExpectList();
  EXPECT_EQ(FileText(outside), "not to be touched");
}

}  // namespace
}  // namespace qrx::e2e
