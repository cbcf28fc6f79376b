// qrx list, qrx test and qrx extract: the commands that read an archive.
// list prints its directory; test and extract run the stub's own core on it.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/archive_reader.h"
#include "archive/core_runner.h"
#include "archive/dos_time.h"
#include "archive/names.h"
#include "format/container.h"
#include "qrx/command_line.h"

namespace fs = std::filesystem;

namespace qrx::cli {
namespace {

// ParseArchiveArgs prints the text on standard output for --help and hands the same text to
// UsageError, so an option changed there needs its line changed in these three texts.
const char ListHelp[] =
    "usage: qrx list [--offset N] [--] ARCHIVE\n"
    "\n"
    "Shows each entry of ARCHIVE (a self-extracting file or a bare container): size, date and\n"
    "time, attributes (R read-only, H hidden, S system, A archive; in an archive with folders\n"
    "also D a folder, x an executable), CRC-32 and name (a path in a folder), then a total\n"
    "line, which names the stub ahead of the container: Linux (an ELF executable), Windows\n"
    "(a PE executable) or unknown.\n"
    "  --offset N      the container starts at byte N (default: found from the stub)\n"
    "  --              ends the options, for an ARCHIVE whose name starts with '-'\n";

const char TestHelp[] =
    "usage: qrx test [--offset N] [--] ARCHIVE\n"
    "\n"
    "Decodes every entry of ARCHIVE and checks its CRC-32, writing no file. Exit status 0\n"
    "only when every entry is intact. A first line names the stub ahead of the container\n"
    "(Linux, Windows or unknown) and its size; a bare container has none.\n"
    "  --offset N      the container starts at byte N (default: found from the stub)\n"
    "  --              ends the options, for an ARCHIVE whose name starts with '-'\n";

const char ExtractHelp[] =
    "usage: qrx extract [--offset N] [-C DIR] [--overwrite ask|always|never] [--] ARCHIVE\n"
    "\n"
    "Extracts the entries of ARCHIVE into DIR (default: the current folder), as the\n"
    "self-extractor does: a damaged entry leaves no file and never replaces one.\n"
    "  -C DIR          extract into DIR, which must exist\n"
    "  --overwrite P   ask (the default; answer y, n or a), always, or never\n"
    "  --offset N      the container starts at byte N (default: found from the stub)\n"
    "  --              ends the options, for an ARCHIVE whose name starts with '-'\n";

// The number has to fill the whole text: "512" gives 512, while "512k" stops at the k, "" and "-1"
// hold no unsigned number and "4294967296" does not fit in 32 bits, so all four of these but the
// first end in UsageError.
uint32_t ParseOffset(const std::string& text, const char* help) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) UsageError("bad offset '" + text + "'", help);
  return value;
}

// An empty offset leaves it to LocateContainer or ReadArchiveInfo to find the container, and is
// not the same as --offset 0. An empty dir means that the current folder is kept.
struct ArchiveArgs {
  std::optional<uint32_t> offset;
  std::optional<fs::path> dir;
  Overwrite overwrite = Overwrite::Ask;
  fs::path archive;
};

// The arguments of all three; -C and --overwrite for extract only. After
// "--" every argument is the archive, whatever it starts with.
ArchiveArgs ParseArchiveArgs(Args& args, const char* help, bool extract) {
  ArchiveArgs a;
  // Kept as an optional until the end, because an empty path in a.archive could not tell "none
  // given" from an archive given as "".
  std::optional<fs::path> archive;
  bool options = true;
  while (args.More()) {
    std::string s = args.Take();
    if (!options) {
      if (archive) UsageError("one archive at a time", help);
      archive = s;
    } else if (s == "--") {
      options = false;
    } else if (s == "--help" || s == "-h") {
      // Help ends the program at once, so arguments after it are not looked at, but a wrong one
      // ahead of it has already been reported.
      std::fputs(help, stdout);
      std::exit(ExitOk);
    } else if (s == "--offset") {
      a.offset = ParseOffset(args.Value(s, help), help);
    } else if (extract && s == "-C") {
      a.dir = args.Value(s, help);
    } else if (extract && s == "--overwrite") {
      std::string p = args.Value(s, help);
      if (p == "ask") a.overwrite = Overwrite::Ask;
      else if (p == "always") a.overwrite = Overwrite::Always;
      else if (p == "never") a.overwrite = Overwrite::Never;
      else UsageError("unknown overwrite policy '" + p + "' (ask, always or never)", help);
    } else if (s.size() > 1 && s[0] == '-') {
      UsageError("unknown option '" + s + "'", help);
    } else if (archive) {
      UsageError("one archive at a time", help);
    } else {
      archive = s;
    }
  }
  if (!archive) UsageError("no archive given", help);
  a.archive = *archive;
  return a;
}

// The attribute column: RHSA for the DOS bits; the second version adds D
// for a folder and x for an executable ("----D-", "---A-x").
std::string AttrText(uint16_t attr, ContainerVersion version) {
  std::string s = version == ContainerVersion::Tree ? "------" : "----";
  if (attr & AttrReadOnly) s[0] = 'R';
  if (attr & AttrHidden) s[1] = 'H';
  if (attr & AttrSystem) s[2] = 'S';
  if (attr & AttrArchive) s[3] = 'A';
  // The check also guards the indexes: in the first version s has four characters, so s[4] and
  // s[5] would lie outside the letters.
  if (version == ContainerVersion::Tree) {
    if (attr & AttrDirectory) s[4] = 'D';
    if (attr & AttrExecutable) s[5] = 'x';
  }
  return s;
}

// list's total line names the stub after the offset: " behind a Linux
// stub"; nothing for a bare container.
std::string StubField(StubKind stub) {
  if (stub == StubKind::None) return "";
  return std::string(stub == StubKind::Unknown ? " behind an " : " behind a ") + StubKindName(stub) + " stub";
}

// Shared by test and extract, and ends the process on every path, through Fail or RunCoreAndExit.
// The archive is located and its path made absolute first, and the folder is changed last.
[[noreturn]] void RunArchive(Args& args, RunMode mode) {
  ArchiveArgs a = ParseArchiveArgs(args, mode == RunMode::Test ? TestHelp : ExtractHelp, mode == RunMode::Extract);
  CoreRun run;
  run.mode = mode;
  run.overwrite = a.overwrite;
  StubKind stub = StubKind::None;
  try {
    run.offset = LocateContainer(a.archive, a.offset);
    // Must come before chdir below: with "-C out a.sfx" the relative name would otherwise be
    // looked up as out/a.sfx.
    run.archive = fs::absolute(a.archive);
    stub = StubAhead(a.archive, run.offset);
  } catch (const std::exception& e) {
    Fail(ExitFailed, e.what());
  }
  // test names the stub on a line of its own ahead of the rows.
  if (mode == RunMode::Test && stub != StubKind::None)
    std::printf("stub: %s, %u bytes\n", StubKindName(stub), run.offset);
  // For test a.dir is empty, since ParseArchiveArgs takes -C for extract alone. The core gets no
  // folder in CoreRun, so the current folder decides where the files go.
  if (a.dir && chdir(a.dir->c_str()) != 0)
    Fail(ExitFailed, "cannot extract into " + a.dir->string() + ": " + std::strerror(errno));
  RunCoreAndExit(run);
}

}  // namespace

// Reads the whole directory before printing the heading, so an archive that ReadArchiveInfo
// rejects by throwing gives just the error and no half table. No entry is decoded here; the CRC-32
// shown is the stored one.
int ListCommand(Args& args) {
  ArchiveArgs a = ParseArchiveArgs(args, ListHelp, false);
  try {
    ArchiveInfo info = ReadArchiveInfo(a.archive, a.offset);
    // Has to match the length of what AttrText returns for this version, or the heading shifts
    // against the rows.
    const int attrWidth = info.version == ContainerVersion::Tree ? 6 : 4;
    std::printf("%10s  %-19s  %-*s  %-8s  %s\n", "Size", "Date       Time", attrWidth, "Attr", "CRC-32", "Name");
    // 64 bits wide because the sum can outgrow one entry's 32-bit size: two entries of 3000000000
    // bytes make 6000000000.
    uint64_t total = 0;
    for (const ContainerEntry& e : info.entries) {
      std::printf("%10u  %s  %s  %08X  %s\n", e.size, FormatDosTime(e.dosTime).c_str(),
                  AttrText(e.attr, info.version).c_str(), e.crc, Printable(e.name).c_str());
      total += e.size;
    }
    std::printf("%10llu  %zu %s, container at offset %u%s, %llu bytes in all\n", (unsigned long long)total,
                info.entries.size(), info.entries.size() == 1 ? "entry" : "entries", info.offset,
                StubField(info.stub).c_str(), (unsigned long long)info.fileSize);
  } catch (const std::exception& e) {
    Fail(ExitFailed, e.what());
  }
  return ExitOk;
}

// No return value is needed here or in ExtractCommand, as RunArchive is [[noreturn]]; the int is
// there to fit the command pointer that main calls through.
int TestCommand(Args& args) { RunArchive(args, RunMode::Test); }

int ExtractCommand(Args& args) { RunArchive(args, RunMode::Extract); }

}  // namespace qrx::cli
