// qrx create: its options, the stub chosen, the progress bar and the
// summary; the archive itself is CreateArchive's.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/create.h"
#include "qrx/command_line.h"
#include "qrx/embedded_stubs.h"
#include "qrx/progress_bar.h"

namespace fs = std::filesystem;

namespace qrx::cli {
namespace {

// Printed to standard output for --help and handed to UsageError for each usage error found here.
// The limits and defaults it states are set in the code below (1 to 64 threads, at most 16 by
// default, archive.sfx, archive.exe, archive.qrx), so a change to one of them has to be made in
// both places.
const char CreateHelp[] =
    "usage: qrx create [-o OUT] [--level fast|normal|best] [--threads N] [--container]\n"
    "                  [--stub linux|windows|dos|PATH] [-x PATTERN]... [--] PATH...\n"
    "\n"
    "Makes OUT (default: archive.sfx; archive.exe with --stub windows or --stub dos,\n"
    "archive.qrx with --container): the extractor stub followed by a container holding\n"
    "the files and folders PATH... in the order given, marked executable.\n"
    "  -o OUT          the file to write; written whole to a temporary file beside it, then\n"
    "                  renamed. Checked before any file is read: OUT must not be a folder,\n"
    "                  a device, a pipe or the like, and its folder must be writable\n"
    "  --level L       fast, normal (the default) or best (smallest)\n"
    "  --threads N     compress with N threads, 1 to 64 (default: one per processor, up to\n"
    "                  16); the archive is the same whatever N is\n"
    "  --container     write the bare container, without the stub\n"
    "  --stub S        the stub ahead of the container, for the system the archive is run on:\n"
    "                  linux (the default), windows or dos (OUT should end in .exe; for DOS\n"
    "                  an 8.3 name such as SETUP.EXE), the stubs qrx carries ('qrx --version'\n"
    "                  lists them), or the path of a sealed stub (a file named linux, windows\n"
    "                  or dos as ./linux, ./windows, ./dos)\n"
    "  -x, --exclude PATTERN\n"
    "                  leave out what a shell pattern matches, a folder with all in it:\n"
    "                  matched against the path as stored, where * ? [..] stop at a '/'\n"
    "                  ('docs/*.o'), and against the last name alone ('*.o', '.git');\n"
    "                  may be given more than once\n"
    "  --              ends the options, for a PATH whose name starts with '-'\n"
    "The files are read as the archive is written, with a progress bar on standard error\n"
    "when that is a terminal; a file that changes size meanwhile fails the run.\n"
    "A file is stored under its base name. A folder is stored with everything under it,\n"
    "named from the folder's own name: 'qrx create -o d.sfx docs' (or a/docs, or docs/)\n"
    "stores docs, docs/a, docs/sub, docs/sub/b...; each folder's names in byte order, so\n"
    "the same tree makes the same archive. A folder without a name of its own (., .., /)\n"
    "stores its contents without it: 'qrx create .' stores a, sub, sub/b... A symbolic\n"
    "link given is followed; one found in a folder is stored as the file it leads to, and\n"
    "one to a folder is left out, with a warning. Archives with folders or executable files\n"
    "(ones their owner may run) need a stub that knows folders; others are made as every\n"
    "stub reads them.\n"
    "A file that is OUT itself (by any name or link) is left out, with a warning.\n"
    "Refused, with nothing written: devices, pipes and sockets, unreadable files and\n"
    "folders, names the extractor would not create (empty, '.', '..', names with '\\', ':'\n"
    "or a line feed), names or paths over 255 bytes, two entries of one path, files of\n"
    "2 GiB or more, more than 65535 entries. A name that the Windows stub will not create\n"
    "(a device name such as CON or nul.txt, a dot or blank at the end, < > \" | ? * or a\n"
    "control character) is stored all the same, with a warning: the Linux stub creates it.\n"
    "With --stub dos the warnings are the DOS stub's instead: for every name or folder\n"
    "name that is not an 8.3 name DOS keeps as it is (README.TXT is one, readme.text,\n"
    "notes. and .profile are not) and every DOS device name (CON, nul.txt, COM1, CLOCK$).\n";

// Gives back a count from 1 to 64 or ends the run with a usage error, so the caller needs no check
// of its own.
int ParseThreads(const std::string& text) {
  int value = 0;
  // from_chars throws nothing, skips no blanks and takes no plus sign; it reports how far it read,
  // which the next test relies on.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each part stops a different input: the error code an empty text, "abc" or a number too large
  // for int; the end pointer a tail, as in "8x", where reading stops at the x; the range "0", "-3"
  // and "65", which parse well.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 64)
    UsageError("bad thread count '" + text + "' (1 to 64)", CreateHelp);
  return value;
}

// The systems whose names the warnings speak of: DOS alone for the DOS
// stub qrx carries, which is all the archive will run on; otherwise (the
// other words, a stub's path, or --container, which writes no stub) Linux
// and Windows.
uint8_t NameSystemsFor(const std::optional<std::string>& choice, bool containerOnly) {
  // An optional without a value compares unequal to "dos", so a run without --stub falls through
  // to the default.
  if (!containerOnly && choice == "dos") return NameSystemDos;
  // Takes the default from a fresh CreateOptions, so the set of systems is kept in one place.
  return CreateOptions().nameSystems;
}

// The stub that --stub names (nothing: the Linux stub): a word for one of
// the stubs qrx carries, anything else a path, so that ./linux is the file of
// that name. A file beside qrx is never taken for a word.
decltype(CreateOptions::stub) ChosenStub(const std::optional<std::string>& choice) {
  const std::string word = choice.value_or("linux");
  const EmbeddedStub* stub = EmbeddedStubNamed(word.c_str());
  // Null means the word names no stub in the table, so it is taken as a path; whether that file
  // exists is not looked at here.
  if (stub == nullptr) return fs::path(word);
  // A word that is known but has no bytes in this build does not fall back to a path. The message
  // is returned as the stub's value and so reaches CreateArchive through the options, instead of
  // ending the run here.
  if (stub->begin == nullptr)
    return MissingStub{std::string("this qrx carries no ") + stub->word + " stub; give one with --stub PATH"};
  // Copies the bytes from begin up to, but not including, end.
  return std::vector<uint8_t>(stub->begin, stub->end);
}

}  // namespace

// Reads all arguments first, then settles the values that depend on several options (output name,
// stub, name systems), and then makes the archive. Options and paths may be mixed in any order up
// to "--"; a usage error leaves through UsageError, before CreateArchive is called.
int CreateCommand(Args& args) {
  std::optional<fs::path> out;
  std::optional<std::string> stubChoice;
  CreateOptions options;
  // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1; 64
  // processors give 16. A --threads value replaces this and may go up to 64.
  options.threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  std::vector<std::string> files;
  while (args.More()) {
    std::string a = args.Take();
    // Acts as soon as it is reached: later arguments are not read, while a bad option ahead of it
    // has already ended the run.
    if (a == "--help" || a == "-h") {
      std::fputs(CreateHelp, stdout);
      return ExitOk;
    } else if (a == "-o" || a == "--output") {
      out = args.Value(a, CreateHelp);
    } else if (a == "--level") {
      // Value takes the next argument whatever it looks like, so "--level --threads" is reported
      // as the unknown level '--threads'.
      std::string l = args.Value(a, CreateHelp);
      if (l == "fast") options.level = Level::Fast;
      else if (l == "normal") options.level = Level::Normal;
      else if (l == "best") options.level = Level::Best;
      else UsageError("unknown level '" + l + "' (fast, normal or best)", CreateHelp);
    } else if (a == "--threads") {
      options.threads = ParseThreads(args.Value(a, CreateHelp));
    } else if (a == "--container") {
      options.containerOnly = true;
    } else if (a == "--stub") {
      stubChoice = args.Value(a, CreateHelp);
      // Refused here because ChosenStub would otherwise turn the empty word into an empty path.
      if (stubChoice->empty()) UsageError("an empty --stub (linux, windows, dos or the path of a stub)", CreateHelp);
    } else if (a == "-x" || a == "--exclude") {
      // Adds to the patterns, where a repeated -o, --level, --threads or --stub replaces the
      // earlier value.
      options.exclude.push_back(args.Value(a, CreateHelp));
    } else if (a == "--") {
      while (args.More()) files.push_back(args.Take());
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this test and is taken as a path.
      UsageError("unknown option '" + a + "'", CreateHelp);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) UsageError("no files to archive", CreateHelp);
  // A Windows or DOS archive is run by its name's ending: .exe.
  options.output = out                                             ? *out
                   : options.containerOnly                         ? "archive.qrx"
                   : stubChoice == "windows" || stubChoice == "dos" ? "archive.exe"
                                                                   : "archive.sfx";
  // With --container the stub choice is not looked up at all, so a word whose stub is not carried
  // does no harm there.
  if (!options.containerOnly) options.stub = ChosenStub(stubChoice);
  options.nameSystems = NameSystemsFor(stubChoice, options.containerOnly);

  ProgressBar progress;
  // Holds a reference to the bar, which must therefore live for as long as CreateArchive may
  // report progress.
  options.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  options.warning = [](const std::string& warning) { std::fprintf(stderr, "qrx: warning: %s\n", warning.c_str()); };
  const CreateResult result = CreateArchive(files, options);
  // Comes before the problems and the summary are printed, so that they do not run into the bar on
  // a terminal.
  progress.Clear();
  // Every problem gets its own line before the closing one. Fail does not return, so the summary
  // below is reached with an empty problem list.
  if (!result.problems.empty()) {
    for (const std::string& p : result.problems) std::fprintf(stderr, "qrx: %s\n", p.c_str());
    Fail(ExitFailed, "nothing written");
  }
  // The entries hold files and folders together, told apart by the directory bit: 12 entries with
  // 3 folders are reported as "9 files, 3 folders", and with no folders that part is left out.
  const size_t folders = size_t(std::count_if(result.entries.begin(), result.entries.end(),
                                               [](const ContainerEntry& e) { return (e.attr & AttrDirectory) != 0; }));
  const std::string folderCount = folders == 0 ? "" : ", " + std::to_string(folders) + " folders";
  std::printf("%s: %zu files%s, %llu bytes in %llu bytes (%llu of them the stub)\n", options.output.c_str(),
              result.entries.size() - folders, folderCount.c_str(), (unsigned long long)result.contentSize,
              (unsigned long long)result.archiveSize, (unsigned long long)result.stubSize);
  return ExitOk;
}

}  // namespace qrx::cli
