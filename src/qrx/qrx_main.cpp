// qrx: makes, lists, tests and extracts QRX self-extracting archives.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive_reader.h"
#include "container_writer.h"
#include "core_runner.h"
#include "decode/crc32.h"
#include "dos_time.h"
#include "encoder.h"

namespace fs = std::filesystem;
using namespace qrx;

namespace {

// The exit status tells a wrong command line (2) from work that failed (1), so scripts can rely on
// these numbers.
enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

const char Usage[] =
    "usage: qrx COMMAND [OPTIONS] ...\n"
    "\n"
    "commands:\n"
    "  create   make a self-extracting archive (or a bare container) from files\n"
    "  list     show the entries of an archive\n"
    "  test     decode an archive and check every CRC-32, writing nothing\n"
    "  extract  extract an archive's files into a folder\n"
    "\n"
    "'qrx COMMAND --help' describes a command.\n";

// The limits named here are checked in NameProblem and Create; change them together.
const char CreateHelp[] =
    "usage: qrx create [-o OUT] [--level fast|normal|best] [--container] [--stub PATH] FILE...\n"
    "\n"
    "Makes OUT (default: archive.sfx, or archive.qrx with --container): the extractor stub\n"
    "followed by a container holding FILE... in the order given, marked executable.\n"
    "  -o OUT          the file to write; written whole to a temporary file, then renamed\n"
    "  --level L       fast, normal (the default) or best (smallest)\n"
    "  --container     write the bare container, without the stub\n"
    "  --stub PATH     the stub to use (default: qrxsfx beside qrx)\n"
    "Each entry is named by its file's base name; the format has no folders. Refused, with\n"
    "nothing written: folders, unreadable files, names the extractor would not create (empty,\n"
    "'.', '..', names with '\\', ':' or a line feed), names over 255 bytes, two entries of one\n"
    "name, files of 2 GiB or more, more than 65535 files.\n";

const char ListHelp[] =
    "usage: qrx list [--offset N] ARCHIVE\n"
    "\n"
    "Shows each entry of ARCHIVE (a self-extracting file or a bare container): size, date and\n"
    "time, attributes, CRC-32 and name, then a total line.\n"
    "  --offset N      the container starts at byte N (default: found from the stub)\n";

const char TestHelp[] =
    "usage: qrx test [--offset N] ARCHIVE\n"
    "\n"
    "Decodes every entry of ARCHIVE and checks its CRC-32, writing no file. Exit status 0\n"
    "only when every entry is intact.\n"
    "  --offset N      the container starts at byte N (default: found from the stub)\n";

const char ExtractHelp[] =
    "usage: qrx extract [--offset N] [-C DIR] [--overwrite ask|always|never] ARCHIVE\n"
    "\n"
    "Extracts the entries of ARCHIVE into DIR (default: the current folder), as the\n"
    "self-extractor does: a damaged entry leaves no file and never replaces one.\n"
    "  -C DIR          extract into DIR, which must exist\n"
    "  --overwrite P   ask (the default; answer y, n or a), always, or never\n"
    "  --offset N      the container starts at byte N (default: found from the stub)\n";

// std::exit does not run the destructors of local objects, so a caller must tidy up what outlives
// the process first, as WriteAtomically does with its temporary file.
[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qrx: %s\n", message.c_str());
  std::exit(code);
}

[[noreturn]] void UsageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "qrx: %s\n\n%s", message.c_str(), help);
  std::exit(ExitUsage);
}

// A cursor over the arguments, passed by reference from main to a command, which goes on where
// main stopped. Take checks no bounds: call it only after More() has returned true.
struct Args {
  std::vector<std::string> items;
  size_t next = 0;
  bool More() const { return next < items.size(); }
  std::string Take() { return items[next++]; }
  // Takes the next argument whatever it looks like: "-o --level" makes "--level" the output file.
  std::string Value(const std::string& option, const char* help) {
    if (!More()) UsageError(option + " needs a value", help);
    return Take();
  }
};

// Decimal digits only, and all of the text must be used up: "4096" is accepted, but "0x1000" stops
// after the 0 and is refused, as is a number above 4294967295.
uint32_t ParseOffset(const std::string& text, const char* help) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) UsageError("bad offset '" + text + "'", help);
  return value;
}

// Keeps control characters in a name from acting on the terminal: "a", line feed, "b" becomes
// "a?b". The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, are not
// taken for negative values below 0x20.
std::string Printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
  return out;
}

// ---- create ---------------------------------------------------------------------------

// Why the extractor would refuse the name, or nothing.
std::optional<std::string> NameProblem(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "is not a file name the extractor can create";
  // Counts bytes, not characters: 128 letters of two UTF-8 bytes each make 256 and are refused.
  if (name.size() > 255) return "has a name longer than 255 bytes";
  // Lowercased for the comparison below, so that "QRX3TMP.$$$" is refused as well. The cast
  // matters because tolower is undefined for negative char values.
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "qrx3tmp.$$$") return "has the name of the extractor's own entry list file";
  for (char c : name)
    if (c == '\\' || c == ':' || c == '\n' || c == '\0')
      return "has a name with '\\', ':' or a line feed, which the extractor would not create";
  return std::nullopt;
}

// Follows the link to the running program, so the stub is found however qrx was started, through
// PATH or by a relative name. Returns an empty path when the link cannot be read or no qrxsfx lies
// there.
fs::path DefaultStub() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = self.parent_path() / "qrxsfx";
    if (fs::exists(beside)) return beside;
  }
  return {};
}

// Writes the bytes to a temporary file beside `out` and renames it into place.
void WriteAtomically(const fs::path& out, const std::vector<uint8_t>& head, const std::vector<uint8_t>& body,
                     mode_t mode) {
  // The temporary file has to be in the folder of `out`, since rename cannot move a file to
  // another file system. A bare name such as "a.sfx" has no parent, hence ".".
  fs::path dir = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  std::string pattern = (dir / ".qrx-XXXXXX").string();
  // mkstemp replaces the X's in pattern with the name it made, which rename and unlink use later.
  int fd = mkstemp(pattern.data());
  if (fd < 0) Fail(ExitFailed, "cannot write in " + dir.string() + ": " + std::strerror(errno));
  auto writeAll = [&](const std::vector<uint8_t>& bytes) {
    // write may take fewer bytes than asked, so the loop goes on from what is done and retries
    // after a signal. An empty vector succeeds without a write, which is the case for the head of
    // a bare container.
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  };
  // The mask can be read only by setting it, so it is put back at once. It is applied by hand
  // because fchmod ignores it, and mkstemp makes the file private to its owner: 0777 with a mask
  // of 022 becomes 0755, and 0666 becomes 0644.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = writeAll(head) && writeAll(body) && fchmod(fd, mode & ~mask) == 0;
  // Saved because close and unlink may change errno before the message is made. A failure of close
  // counts only if nothing failed earlier, so the first cause is the one reported.
  int saved = errno;
  if (close(fd) != 0 && ok) ok = false, saved = errno;
  // Until this succeeds an older file at `out` is untouched; rename then replaces it in one step.
  if (ok && std::rename(pattern.c_str(), out.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    unlink(pattern.c_str());
    Fail(ExitFailed, "cannot write " + out.string() + ": " + std::strerror(saved));
  }
}

// Runs in three stages: parse the options, read all files and the stub into memory while
// collecting problems, then encode and write. Nothing reaches the disk before the last stage, and
// a single problem stops the run ahead of it.
int Create(Args& args) {
  std::optional<fs::path> out, stubPath;
  Level level = Level::Normal;
  bool containerOnly = false;
  std::vector<std::string> files;
  while (args.More()) {
    std::string a = args.Take();
    if (a == "--help" || a == "-h") {
      std::fputs(CreateHelp, stdout);
      return ExitOk;
    } else if (a == "-o" || a == "--output") {
      out = args.Value(a, CreateHelp);
    } else if (a == "--level") {
      std::string l = args.Value(a, CreateHelp);
      if (l == "fast") level = Level::Fast;
      else if (l == "normal") level = Level::Normal;
      else if (l == "best") level = Level::Best;
      else UsageError("unknown level '" + l + "' (fast, normal or best)", CreateHelp);
    } else if (a == "--container") {
      containerOnly = true;
    } else if (a == "--stub") {
      stubPath = args.Value(a, CreateHelp);
    } else if (a == "--") {
      while (args.More()) files.push_back(args.Take());
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option here but a file name; names starting with '-' can follow "--".
      UsageError("unknown option '" + a + "'", CreateHelp);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) UsageError("no files to archive", CreateHelp);
  // Chosen after the loop so that --container counts wherever it stands on the command line.
  if (!out) out = containerOnly ? "archive.qrx" : "archive.sfx";

  // Everything is checked before anything is written.
  std::vector<std::string> problems;
  if (files.size() > 65535) problems.push_back("more than 65535 files");
  std::vector<FileContent> contents;
  std::set<std::string> names;
  for (const std::string& file : files) {
    struct stat st{};
    // stat follows symbolic links, so a link to a regular file is stored with the content of its
    // target but under the link's own name.
    if (stat(file.c_str(), &st) != 0) {
      problems.push_back(file + ": " + std::strerror(errno));
      // Goes on to the next file instead of stopping, so that one run reports the problems of all
      // files.
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      problems.push_back(file + " is a folder; the format holds files only (give the files in it)");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      problems.push_back(file + " is not a regular file");
      continue;
    }
    std::string name = fs::path(file).filename().string();
    if (auto p = NameProblem(name)) {
      problems.push_back(file + " " + *p);
      continue;
    }
    // Folders are dropped from the name, so "a/x.txt" and "b/x.txt" both become "x.txt" and the
    // second is refused.
    if (!names.insert(name).second) {
      problems.push_back(file + ": a second entry named '" + Printable(name) + "'");
      continue;
    }
    // The limit is 2147483648 bytes; one byte less still passes. Checked before the buffer is
    // sized, so a huge file costs no memory.
    if (st.st_size >= (off_t(1) << 31)) {
      problems.push_back(file + " is 2 GiB or larger, more than an entry can hold");
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      problems.push_back(file + ": " + std::strerror(errno));
      continue;
    }
    FileContent content;
    content.name = name;
    content.data.resize(size_t(st.st_size));
    in.read(reinterpret_cast<char*>(content.data.data()), std::streamsize(content.data.size()));
    // Compares with the size stat gave: fewer bytes mean the file shrank, and a byte still left
    // behind them means it grew. An empty file passes, with 0 bytes read and EOF next.
    if (size_t(in.gcount()) != content.data.size() || in.peek() != EOF) {
      problems.push_back(file + ": changed while it was read");
      continue;
    }
    // A time out of range is only a warning: the entry is kept with the time printed there.
    DosTimeResult t = ToDosTime(st.st_mtime);
    if (t.clamped)
      std::fprintf(stderr, "qrx: warning: %s: time outside 1980..2107, stored as %s\n", file.c_str(),
                   FormatDosTime(t.packed).c_str());
    content.dosTime = t.packed;
    // A file its owner may not write gets the read-only bit 0x01, so mode 0444 is listed by
    // AttrText as "R--A" and mode 0644 as "---A".
    content.attr = uint16_t(AttrArchive | ((st.st_mode & S_IWUSR) ? 0 : 0x01));
    contents.push_back(std::move(content));
  }
  std::vector<uint8_t> stub;
  if (!containerOnly) {
    fs::path path = stubPath ? *stubPath : DefaultStub();
    if (path.empty()) problems.push_back("no stub found beside qrx; give one with --stub PATH");
    else {
      try {
        stub = ReadFileBytes(path);
        // A sealed stub records its own size as the container's offset, because the container is
        // put right behind it: a stub of 40960 bytes must say 40960. A finished archive given as
        // the stub fails this, being longer than its offset.
        if (ReadArchiveOffset(path) != stub.size()) problems.push_back(path.string() + " is not a sealed stub");
      } catch (const std::exception& e) {
        problems.push_back(e.what());
      }
    }
  }
  if (!problems.empty()) {
    for (const auto& p : problems) std::fprintf(stderr, "qrx: %s\n", p.c_str());
    Fail(ExitFailed, "nothing written");
  }

  // All contents are joined and encoded as one stream, in the order of the files. EntriesFor takes
  // the same vector, so entries and data stay in step. The first byte of the stream is handed to
  // BuildContainer apart from the rest.
  std::vector<uint8_t> all = Concatenate(contents);
  std::vector<uint8_t> stream = EncodeStream(all, level);
  std::vector<uint8_t> container =
      BuildContainer(EntriesFor(contents), stream.at(0), std::span(stream).subspan(1));
  // With --container the stub is still empty here, so the file starts with the container itself
  // and is not marked executable.
  WriteAtomically(*out, stub, container, containerOnly ? 0666 : 0777);
  std::printf("%s: %zu files, %zu bytes in %zu bytes (%zu of them the stub)\n", out->c_str(), contents.size(),
              all.size(), stub.size() + container.size(), stub.size());
  return ExitOk;
}

// ---- list, test, extract ----------------------------------------------------------------

std::string AttrText(uint16_t attr) {
  std::string s = "----";
  if (attr & 0x01) s[0] = 'R';
  if (attr & 0x02) s[1] = 'H';
  if (attr & 0x04) s[2] = 'S';
  if (attr & 0x20) s[3] = 'A';
  return s;
}

struct ArchiveArgs {
  std::optional<uint32_t> offset;
  std::optional<fs::path> dir;
  Overwrite overwrite = Overwrite::Ask;
  fs::path archive;
};

// One parser for three commands: with extract false, -C and --overwrite fall through to "unknown
// option". "--" is refused like any unknown option, so an archive whose name starts with '-' has
// to be given as "./-a.sfx".
ArchiveArgs ParseArchiveArgs(Args& args, const char* help, bool extract) {
  ArchiveArgs a;
  std::optional<fs::path> archive;
  while (args.More()) {
    std::string s = args.Take();
    if (s == "--help" || s == "-h") {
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

// Prints stored values without decoding the data, so a clean listing does not show that the
// entries are intact; test does that.
int List(Args& args) {
  ArchiveArgs a = ParseArchiveArgs(args, ListHelp, false);
  try {
    ArchiveInfo info = ReadArchiveInfo(a.archive, a.offset);
    std::printf("%10s  %-19s  %-4s  %-8s  %s\n", "Size", "Date       Time", "Attr", "CRC-32", "Name");
    uint64_t total = 0;
    for (const ContainerEntry& e : info.entries) {
      std::printf("%10u  %s  %s  %08X  %s\n", e.size, FormatDosTime(e.dosTime).c_str(), AttrText(e.attr).c_str(),
                  e.crc, Printable(e.name).c_str());
      total += e.size;
    }
    std::printf("%10llu  %zu %s, container at offset %u, %llu bytes in all\n", (unsigned long long)total,
                info.entries.size(), info.entries.size() == 1 ? "entry" : "entries", info.offset,
                (unsigned long long)info.fileSize);
  } catch (const std::exception& e) {
    Fail(ExitFailed, e.what());
  }
  return ExitOk;
}

// Declared int so that main can return it, though it leaves through Fail or RunCoreAndExit. The
// help text and the options allowed follow from mode.
int RunArchive(Args& args, RunMode mode) {
  ArchiveArgs a = ParseArchiveArgs(args, mode == RunMode::Test ? TestHelp : ExtractHelp, mode == RunMode::Extract);
  CoreRun run;
  run.mode = mode;
  run.overwrite = a.overwrite;
  try {
    run.offset = LocateContainer(a.archive, a.offset);
    // Made absolute while the current folder is still the one the user named the archive from; the
    // chdir below would break a relative path.
    run.archive = fs::absolute(a.archive);
  } catch (const std::exception& e) {
    Fail(ExitFailed, e.what());
  }
  if (a.dir && chdir(a.dir->c_str()) != 0)
    Fail(ExitFailed, "cannot extract into " + a.dir->string() + ": " + std::strerror(errno));
  RunCoreAndExit(run);
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is left out, and Take moves past the command, so a command sees just its own
  // arguments.
  Args args;
  for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
  if (!args.More()) UsageError("no command given", Usage);
  std::string command = args.Take();
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Usage, stdout);
    return ExitOk;
  }
  if (command == "--version") {
    std::puts("qrx 0.1.4");
    return ExitOk;
  }
  if (command == "create") return Create(args);
  if (command == "list") return List(args);
  if (command == "test") return RunArchive(args, RunMode::Test);
  if (command == "extract") return RunArchive(args, RunMode::Extract);
  UsageError("unknown command '" + command + "'", Usage);
}
