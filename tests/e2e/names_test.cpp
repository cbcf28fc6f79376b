// Names in their own letters, end to end: a UTF-8 name is shown as its
// characters (a wide one in two cells, moved whole to the next row at the
// right edge) and created as its bytes; every other name is CP437, shown as
// its glyphs and created in UTF-8. The stub under a pseudo-terminal, and
// qrx list, test and extract on the same names.
#include <algorithm>

#include "archive/container_writer.h"
#include "encode/encoder.h"
#include "harness.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int FirstEntryRow = 7;  // below the banner, the prompt and two line ends
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes>";  // as read, trimmed
const std::string SkipText = "100 % left to \"SKIP\".  ";

FileContent File(std::string name, std::string_view text, uint32_t dosTime = DefaultDosTime) {
  return {std::move(name), std::vector<uint8_t>(text.begin(), text.end()), dosTime, AttrArchive};
}

std::vector<uint8_t> Container(const std::vector<FileContent>& files) {
  std::vector<uint8_t> stream = EncodeStream(Concatenate(files), Level::Normal);
  return BuildContainer(EntriesFor(files), stream.at(0), std::span(stream).subspan(1));
}

// A row: the name, which takes `cells` cells, and the status at column 20.
std::string At20(const std::string& name, int cells, const std::string& status) {
  return name + std::string(size_t(19 - cells), ' ') + status;
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// True when the text is well-formed UTF-8 with no control code but the
// line feed: no C0 byte, no DEL, no C1 code point (U+0080..U+009F, which a
// terminal may take for CSI and the like), and no raw byte 0x80..0xFF.
bool CleanUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = uint8_t(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
      ++i;
      continue;
    }
    const int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + size_t(n) > text.size()) return false;
    uint32_t c = b & (0x7Fu >> n);
    for (int k = 1; k < n; ++k) {
      const unsigned char t = uint8_t(text[i + size_t(k)]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3Fu);
    }
    if (c >= 0x80 && c <= 0x9F) return false;
    i += size_t(n);
  }
  return true;
}

class Names : public E2eTest {
 protected:
  PtyProcess& RunAll(const std::vector<uint8_t>& container, const std::string& keys = "") {
    PtyProcess& p = startSfx(container);
    p.typeKeys("\r" + keys);
    p.waitForExit();
    return p;
  }

  PtyProcess& Tool(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.controllingTty = false;
    o.stdinFrom = StdinFrom::DevNull;
    PtyProcess& p = launch(StubPath().parent_path() / "qrx", o);
    p.waitForExit(std::chrono::seconds(60));
    return p;
  }
};

// German, Greek and Japanese names as their characters, each status at
// column 20 as the cells count; a combining mark and a bidi control make a
// name CP437: its bytes as glyphs, and on disk those glyphs in UTF-8.
TEST_F(Names, UnicodeNamesShownAsThemselvesAndOthersAsCp437) {
  const std::string german = "Gr\u00FC\u00DFe.txt";                  // 11 bytes, 9 cells
  const std::string greek = "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1.txt";  // 20 bytes: a long name
  const std::string japanese = "\u65E5\u672C\u8A9E.txt";              // 13 bytes, 10 cells
  const std::string combining = "Cafe\u0301.txt";                     // e and U+0301
  const std::string bidi = "a\u202Eb.txt";                            // a right-to-left override
  PtyProcess& p = RunAll(Container({File(german, "de"), File(greek, "el"), File(japanese, "ja"),
                                    File(combining, "mark"), File(bidi, "bidi")}));
  ASSERT_EQ(p.status(), Exited(0)) << p.describe();
  const int r = FirstEntryRow;
  EXPECT_EQ(p.screenRow(r), At20(german, 9, "Done !"));
  EXPECT_EQ(p.screenRow(r + 1), greek);
  EXPECT_EQ(p.screenRow(r + 2), At20("", 0, "Done !"));
  EXPECT_EQ(p.screenRow(r + 3), At20(japanese, 10, "Done !"));
  EXPECT_EQ(p.screenRow(r + 4), At20("Cafe\u2560\u00FC.txt", 10, "Done !"));  // CC 81 as CP437
  EXPECT_EQ(p.screenRow(r + 5), At20("a\u0393\u00C7\u00ABb.txt", 9, "Done !"));  // E2 80 AE as CP437
  EXPECT_EQ(p.screenRow(r + 6), "All files OK !");
  // Cell by cell: every ideograph takes two cells (the second holds
  // nothing, as an empty cell does), and the verdict stands in column 20 of
  // the terminal itself.
  for (auto [column, text] : {std::pair{1, "\u65E5"}, {2, ""}, {3, "\u672C"}, {4, ""}, {5, "\u8A9E"}, {6, ""},
                              {7, "."}, {10, "t"}, {11, ""}, {19, ""}, {20, "D"}})
    EXPECT_EQ(p.cellText(r + 3, column), text) << "column " << column;
  EXPECT_EQ(p.cellText(r, 3), "\u00FC");
  EXPECT_EQ(p.cellText(r, 4), "\u00DF");

  EXPECT_EQ(FileText(work(german)), "de");
  EXPECT_EQ(FileText(work(greek)), "el");
  EXPECT_EQ(FileText(work(japanese)), "ja");
  EXPECT_EQ(FileText(work("Cafe\u2560\u00FC.txt")), "mark");
  EXPECT_EQ(FileText(work("a\u0393\u00C7\u00ABb.txt")), "bidi");
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", german, greek, japanese, "Cafe\u2560\u00FC.txt",
                                                       "a\u0393\u00C7\u00ABb.txt"}));
}

// 'a' and 39 ideographs fill columns 1 to 79; the 40th cannot start in
// column 80 and goes to the next row whole. The rows after it stay exact.
TEST_F(Names, WideCharacterAtTheRightEdgeMovesToTheNextRow) {
  const std::string ideograph = "\u65E5";
  const std::string name = "a" + Repeat(ideograph, 40) + ".txt";  // 125 bytes
  const std::vector<uint8_t> container = Container({File(name, "wide"), File("z", "after")});
  PtyProcess& p = RunAll(container);
  ASSERT_EQ(p.status(), Exited(0)) << p.describe();
  const int r = FirstEntryRow;
  EXPECT_EQ(p.screenRow(r), "a" + Repeat(ideograph, 39));
  EXPECT_EQ(p.cellText(r, 78), ideograph);
  EXPECT_EQ(p.cellText(r, 79), "");  // its second cell
  EXPECT_EQ(p.cellText(r, 80), "");  // left empty
  EXPECT_EQ(p.screenRow(r + 1), ideograph + ".txt");
  EXPECT_EQ(p.screenRow(r + 2), At20("", 0, "Done !"));
  EXPECT_EQ(p.screenRow(r + 3), At20("z", 1, "Done !"));
  EXPECT_EQ(p.screenRow(r + 4), "All files OK !");
  EXPECT_EQ(FileText(work(name)), "wide");

  // Without a terminal the same rows go to standard error.
  RunOptions plain;
  plain.controllingTty = false;
  plain.stdinFrom = StdinFrom::Bytes;
  plain.stdinBytes = "\r";
  fs::remove(work(name));
  fs::remove(work("z"));
  PtyProcess& q = launch(makeSfx(container, "y"), plain);
  ASSERT_EQ(q.waitForExit(), Exited(0)) << q.describe();
  EXPECT_NE(q.stderrText().find("\na" + Repeat(ideograph, 39) + "\n" + ideograph + ".txt\n" +
                                At20("", 0, "Done !") + "\n" + At20("z", 1, "Done !") + "\n"),
            std::string::npos)
      << q.stderrText();
}

// A DOS name (0x82 is e acute in CP437) is made as café.txt; a file of
// that name is asked about and replaced on y. A typed ä is one key, not an
// answer; no stray key follows it into the next question.
TEST_F(Names, Cp437NameIsCreatedInUtf8AndAskedAboutUnderThatName) {
  WriteFile(work("caf\u00E9.txt"), "old");
  WriteFile(work("second"), "old second");
  PtyProcess& p = startSfx(Container({File("caf\x82.txt", "new"), File("second", "new second")}));
  p.typeKeys("\r");
  ASSERT_TRUE(p.waitForText(Question)) << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow), At20("caf\u00E9.txt", 8, Question));
  p.typeKeys("\u00E4y");
  ASSERT_TRUE(p.waitUntil([&] { return p.screenRow(FirstEntryRow + 1).find("Overwrite") != std::string::npos; }))
      << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow), At20("caf\u00E9.txt", 8, "Done !"));
  EXPECT_EQ(FileText(work("caf\u00E9.txt")), "new");
  EXPECT_TRUE(p.running());  // the second question waits for its own key
  p.typeKeys("\u00E4n");
  ASSERT_EQ(p.waitForExit(), Exited(0)) << p.describe();
  EXPECT_EQ(FileText(work("second")), "old second");
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", "caf\u00E9.txt", "second"}));
}

// 200 CP437 letters need 400 bytes in UTF-8, more than a name may have:
// the entry is refused and nothing is made.
TEST_F(Names, Cp437NameTooLongInUtf8IsRefused) {
  PtyProcess& p = RunAll(Container({File(std::string(200, '\x82'), "long"), File("next", "n")}));
  ASSERT_EQ(p.status(), Exited(1)) << p.describe();  // a name refused
  EXPECT_NE(p.terminalBytes().find(SkipText), std::string::npos) << p.describe();
  EXPECT_EQ(p.screenRow(FirstEntryRow), Repeat("\u00E9", 80));
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x", "next"}));
}

// A character CP437 has not got is no key at all: it does not start the
// run, and the ESC after it ends it.
TEST_F(Names, TypedCharacterWithoutACp437ByteIsDropped) {
  PtyProcess& p = startSfx(Container({File("kept-out", "no")}));
  p.typeKeys("\u65E5\x1b");
  ASSERT_EQ(p.waitForExit(), Exited(0)) << p.describe();
  EXPECT_EQ(DirNames(workDir()), (std::set<std::string>{"x"}));
}

// qrx list shows the names as the stub does, in UTF-8 and never with a
// control code; test and extract show the same rows, and extract makes the
// same names.
TEST_F(Names, QrxListTestAndExtractShowTheSameCharacters) {
  const uint32_t time = uint32_t(((2001 - 1980) << 9 | 2 << 5 | 3) << 16 | (4 << 11 | 5 << 5 | 3));
  const std::vector<FileContent> files = {
      File("Gr\u00FC\u00DFe.txt", "de", time), File("caf\x82.txt", "dos", time),
      File("csi\x9b" "31m", "c1", time), File("tab\there", "tab", time),
      File("\u65E5\u672C\u8A9E.txt", "ja", time)};
  const std::vector<uint8_t> container = Container(files);
  WriteFile(work("n.qrx"), std::string(container.begin(), container.end()));
  PtyProcess& l = Tool({"list", "n.qrx"});
  ASSERT_EQ(l.status(), Exited(0)) << l.describe();
  const std::vector<ContainerEntry> entries = EntriesFor(files);
  auto row = [&](size_t i, const std::string& shown) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", entries[i].crc);
    std::string size = std::to_string(entries[i].size);
    return std::string(10 - size.size(), ' ') + size + "  2001-02-03 04:05:06  ---A  " + crc + "  " + shown + "\n";
  };
  EXPECT_EQ(l.stdoutText(), "      Size  Date       Time      Attr  CRC-32    Name\n" +
                                row(0, "Gr\u00FC\u00DFe.txt") + row(1, "caf\u00E9.txt") +
                                row(2, "csi\u00A231m") + row(3, "tab?here") + row(4, "\u65E5\u672C\u8A9E.txt") +
                                "        12  5 entries, container at offset 0, " +
                                std::to_string(container.size()) + " bytes in all\n");

  PtyProcess& t = Tool({"test", "n.qrx"});
  ASSERT_EQ(t.status(), Exited(0)) << t.describe();
  const std::string out = t.stdoutText();
  EXPECT_TRUE(CleanUtf8(out)) << out;
  for (const std::string& r : {At20("Gr\u00FC\u00DFe.txt", 9, "Done !"), At20("caf\u00E9.txt", 8, "Done !"),
                               At20("csi\u00A231m", 7, "Done !"), At20("tab?here", 8, "Done !"),
                               At20("\u65E5\u672C\u8A9E.txt", 10, "Done !")})
    EXPECT_NE(out.find("\n" + r + "\n"), std::string::npos) << r << "\n" << out;

  fs::path into = workDir() / "into";
  fs::create_directory(into);
  PtyProcess& x = Tool({"extract", "-C", into.string(), "n.qrx"});
  ASSERT_EQ(x.status(), Exited(0)) << x.describe();
  EXPECT_TRUE(CleanUtf8(x.stdoutText())) << x.stdoutText();
  EXPECT_EQ(DirNames(into), (std::set<std::string>{"Gr\u00FC\u00DFe.txt", "caf\u00E9.txt", "csi\u00A231m",
                                                  "tab\there", "\u65E5\u672C\u8A9E.txt"}));
  EXPECT_EQ(FileText(into / "csi\u00A231m"), "c1");
}

}  // namespace
}  // namespace qrx::e2e
