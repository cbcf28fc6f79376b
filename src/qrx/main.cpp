// qrx: makes, lists, tests and extracts QRX self-extracting archives.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/core_runner.h"
#include "archive/create.h"
#include "archive/dos_time.h"
#include "archive/names.h"

namespace fs = std::filesystem;
using namespace qrx;

namespace {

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

const char CreateHelp[] =
    "usage: qrx create [-o OUT] [--level fast|normal|best] [--threads N] [--container]\n"
    "                  [--stub PATH] FILE...\n"
    "\n"
    "Makes OUT (default: archive.sfx, or archive.qrx with --container): the extractor stub\n"
    "followed by a container holding FILE... in the order given, marked executable.\n"
    "  -o OUT          the file to write; written whole to a temporary file, then renamed\n"
    "  --level L       fast, normal (the default) or best (smallest)\n"
    "  --threads N     compress with N threads, 1 to 64 (default: one per processor, up to\n"
    "                  16); the archive is the same whatever N is\n"
    "  --container     write the bare container, without the stub\n"
    "  --stub PATH     the stub to use (default: qrxsfx beside qrx)\n"
    "The files are read as the archive is written, with a progress bar on standard error\n"
    "when that is a terminal; a file that changes size meanwhile fails the run.\n"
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

[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qrx: %s\n", message.c_str());
  std::exit(code);
}

[[noreturn]] void UsageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "qrx: %s\n\n%s", message.c_str(), help);
  std::exit(ExitUsage);
}

struct Args {
  std::vector<std::string> items;
  size_t next = 0;
  bool More() const { return next < items.size(); }
  std::string Take() { return items[next++]; }
  std::string Value(const std::string& option, const char* help) {
    if (!More()) UsageError(option + " needs a value", help);
    return Take();
  }
};

uint32_t ParseOffset(const std::string& text, const char* help) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) UsageError("bad offset '" + text + "'", help);
  return value;
}

int ParseThreads(const std::string& text, const char* help) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 64)
    UsageError("bad thread count '" + text + "' (1 to 64)", help);
  return value;
}

// ---- create ---------------------------------------------------------------------------

fs::path DefaultStub() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = self.parent_path() / "qrxsfx";
    if (fs::exists(beside)) return beside;
  }
  return {};
}

// A progress bar on standard error, only when that is a terminal:
// "[=====>     ]  42%  12.3 MB/s", redrawn at most ten times a second and
// first a tenth of a second after the start (the first Update), so that
// quick runs show none.
class ProgressBar {
 public:
  ProgressBar() : terminal_(isatty(STDERR_FILENO) == 1) {}

  // `done` bytes of `total`.
  void Update(uint64_t done, uint64_t total) {
    const Clock::time_point now = Clock::now();
    if (!started_) {
      started_ = true;
      start_ = last_ = now;
    }
    if (!terminal_ || total == 0) return;
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int Width = 30;
    const int filled = int(std::min<uint64_t>(done, total) * Width / total);
    std::string bar(size_t(Width), ' ');
    for (int k = 0; k < filled; ++k) bar[size_t(k)] = '=';
    if (filled < Width) bar[size_t(filled)] = '>';
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f MB/s\x1b[K", bar.c_str(), int(done * 100 / total),
                 double(done) / 1e6 / seconds);
    std::fflush(stderr);
    shown_ = true;
  }

  void Clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const bool terminal_;
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
  bool shown_ = false;
};

int Create(Args& args) {
  std::optional<fs::path> out, stubPath;
  CreateOptions options;
  options.threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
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
      if (l == "fast") options.level = Level::Fast;
      else if (l == "normal") options.level = Level::Normal;
      else if (l == "best") options.level = Level::Best;
      else UsageError("unknown level '" + l + "' (fast, normal or best)", CreateHelp);
    } else if (a == "--threads") {
      options.threads = ParseThreads(args.Value(a, CreateHelp), CreateHelp);
    } else if (a == "--container") {
      options.containerOnly = true;
    } else if (a == "--stub") {
      stubPath = args.Value(a, CreateHelp);
    } else if (a == "--") {
      while (args.More()) files.push_back(args.Take());
    } else if (a.size() > 1 && a[0] == '-') {
      UsageError("unknown option '" + a + "'", CreateHelp);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) UsageError("no files to archive", CreateHelp);
  options.output = out ? *out : options.containerOnly ? "archive.qrx" : "archive.sfx";
  if (!options.containerOnly) {
    fs::path stub = stubPath ? *stubPath : DefaultStub();
    if (stub.empty()) options.stub = MissingStub{"no stub found beside qrx; give one with --stub PATH"};
    else options.stub = stub;
  }

  ProgressBar progress;
  options.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  options.warning = [](const std::string& warning) { std::fprintf(stderr, "qrx: warning: %s\n", warning.c_str()); };
  const CreateResult result = CreateArchive(files, options);
  progress.Clear();
  if (!result.problems.empty()) {
    for (const std::string& p : result.problems) std::fprintf(stderr, "qrx: %s\n", p.c_str());
    Fail(ExitFailed, "nothing written");
  }
  std::printf("%s: %zu files, %llu bytes in %llu bytes (%llu of them the stub)\n", options.output.c_str(),
              result.entries.size(), (unsigned long long)result.contentSize, (unsigned long long)result.archiveSize,
              (unsigned long long)result.stubSize);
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

int RunArchive(Args& args, RunMode mode) {
  ArchiveArgs a = ParseArchiveArgs(args, mode == RunMode::Test ? TestHelp : ExtractHelp, mode == RunMode::Extract);
  CoreRun run;
  run.mode = mode;
  run.overwrite = a.overwrite;
  try {
    run.offset = LocateContainer(a.archive, a.offset);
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
