#include "archive/create.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "archive/dos_time.h"
#include "archive/file_list_source.h"
#include "archive/names.h"
#include "archive/output_file.h"
#include "format/container.h"
#include "format/names.h"

namespace qrx {
namespace {

// The entries as they will be archived, checked: the files to read for the
// stream, and for each entry the file that holds its content (NoFile for a
// folder).
inline constexpr size_t NoFile = SIZE_MAX;
struct Inputs {
  std::vector<FileListSource::File> files;
  std::vector<ContainerEntry> entries;  // CRC-32s still 0
  std::vector<size_t> fileOf;
};

// A file as the file system knows it, whatever its name.
struct FileId {
  dev_t device;
  ino_t inode;
};

// The output, checked before any file: a regular file or nothing, in a
// folder where its temporary file can be made, which is made here. What is
// wrong is added to `problems` (and no temporary file left); `self` is the
// output file's identity when it is there.
std::unique_ptr<OutputFile> CheckOutput(const std::filesystem::path& out, std::optional<FileId>& self,
                                        std::vector<std::string>& problems) {
  if (out.empty()) {
    problems.push_back("the output file has an empty name");
    return nullptr;
  }
  struct stat st{};
  const int lookup = stat(out.c_str(), &st) == 0 ? 0 : errno;
  if (lookup == 0) {
    if (S_ISDIR(st.st_mode)) {
      problems.push_back(out.string() + " is a folder");
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      problems.push_back(out.string() + " exists and is not a regular file");
      return nullptr;
    }
    self = FileId{st.st_dev, st.st_ino};
  }
  std::unique_ptr<OutputFile> file;
  try {
    file = std::make_unique<OutputFile>(out);
  } catch (const std::exception& e) {
    problems.push_back(e.what());  // the folder's problem: missing, not writable...
    return nullptr;
  }
  if (lookup != 0 && lookup != ENOENT) {
    // The folder takes files, but not this name: too long, a loop of links.
    problems.push_back(out.string() + ": " + std::strerror(lookup));
    return nullptr;
  }
  return file;
}

// Whether the regular file at `path` opens for reading: 0, or the error.
int OpenError(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// What the file system says of a path given: its stat (a link followed)
// or the error of that, and for a regular file OpenError.
struct Lookup {
  int statError = 0;
  struct stat st{};
  int openError = 0;
};

// The paths' lookups, asked on `threads` threads side by side (the calling
// one among them) in runs of consecutive paths; with fewer paths than a
// run or one thread, none (the walk asks itself). They only ask the file
// system (no file but a regular one is opened, a FIFO never), so asking
// ahead of the walk and for paths it then leaves out changes nothing it
// finds; the walk takes them in its order, so its problems, warnings and
// entries are the same as when it asks itself, only sooner with thousands
// of files given.
std::vector<Lookup> LookUp(const std::vector<std::string>& paths, int threads) {
  constexpr size_t Run = 64;
  if (threads <= 1 || paths.size() < Run) return {};
  std::vector<Lookup> lookups(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t from; (from = next.fetch_add(Run)) < paths.size();) {
      for (size_t i = from; i < std::min(from + Run, paths.size()); ++i) {
        Lookup& l = lookups[i];
        if (stat(paths[i].c_str(), &l.st) != 0) l.statError = errno;
        else if (S_ISREG(l.st.st_mode)) l.openError = OpenError(paths[i]);
      }
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(size_t(threads), (paths.size() + Run - 1) / Run) - 1;
  try {
    while (helpers.size() < wanted) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads ask, that is all.
  }
  work();
  for (std::thread& t : helpers) t.join();
  return lookups;
}

// The paths given, each checked as the archive takes it, and each folder's
// contents under it; what is wrong with one is added to `problems` and the
// path left out (a folder with its contents). So is, with a warning, a
// file that is the output itself (`self`), however it is named, and,
// silently, the output's temporary file (`temp`).
class Checker {
 public:
  Checker(const std::optional<FileId>& self, const std::optional<FileId>& temp, const CreateOptions& options,
          std::vector<std::string>& problems)
      : self_(self), temp_(temp), options_(options), problems_(problems) {}

  Inputs Check(const std::vector<std::string>& paths) {
    const size_t firstProblem = problems_.size();
    size_t leftOut = 0;  // arguments that are the output
    const std::vector<Lookup> lookups = LookUp(paths, options_.threads);
    for (size_t i = 0; i < paths.size(); ++i)
      leftOut += Argument(paths[i], lookups.empty() ? nullptr : &lookups[i]) ? 0 : 1;
    if (candidates_ > EntryCountMax)
      problems_.insert(problems_.begin() + std::ptrdiff_t(firstProblem), "more than 65535 files");
    if (!paths.empty() && leftOut == paths.size())
      problems_.push_back("no files to archive but the archive being written");
    else if (!paths.empty() && inputs_.entries.empty() && problems_.size() == firstProblem)
      problems_.push_back("no files or folders to archive: every path given was left out or holds nothing");
    return std::move(inputs_);
  }

 private:
  // One path given: a file is stored under its base name; a folder under
  // its last component, then its contents beneath that, unless it has no
  // name of its own ("/", ".", "..", "docs/."): then its contents are
  // stored relative to it. A trailing '/' changes nothing. A symbolic link
  // given is followed, to a folder too. False when the path was left out
  // as the output itself. `lookup`: what LookUp found of it, if it looked.
  bool Argument(const std::string& path, const Lookup* lookup) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const bool nameless = last.empty() || last == "." || last == "..";
    if (!nameless && Excluded(last, last)) return true;
    struct stat st{};
    int error = 0;
    if (lookup) {
      st = lookup->st;
      error = lookup->statError;
    } else if (stat(path.c_str(), &st) != 0) {
      error = errno;
    }
    if (error != 0) {
      ++candidates_;
      Problem(path + ": " + std::strerror(error));
      return true;
    }
    if (S_ISDIR(st.st_mode)) {
      if (nameless) {
        Contents(trimmed, "", false);
        return true;
      }
      return Entry(trimmed, last, st, false) != Outcome::Output;  // "docs/" as "docs" in messages
    }
    return Entry(path, std::filesystem::path(path).filename().string(), st, false,
                 lookup ? &lookup->openError : nullptr) != Outcome::Output;
  }

  enum class Outcome { Stored, Refused, LeftOut, Output };

  // One path, file or folder (`st` what it is, a link followed), stored as
  // `stored`; a folder's contents follow it. `parentRefused`: a stub's
  // system refuses a folder above, which has been warned about.
  // `openError`: for a regular file, OpenError as LookUp found it.
  Outcome Entry(const std::string& path, const std::string& stored, const struct stat& st, bool parentRefused,
                const int* openError = nullptr) {
    if (Is(self_, st)) {
      if (options_.warning) options_.warning(path + " is the archive being written; left out");
      return Outcome::Output;
    }
    if (Is(temp_, st)) return Outcome::LeftOut;
    ++candidates_;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) return Problem(path + " is not a regular file");
    if (auto p = PathProblem(stored)) return Problem(path + " " + *p);
    if (!names_.insert(stored).second) return Problem(path + ": a second entry named '" + Printable(stored) + "'");
    if (!folder && st.st_size >= (off_t(1) << 31))
      return Problem(path + " is 2 GiB or larger, more than an entry can hold");
    if (!folder)
      if (const int error = openError ? *openError : OpenError(path); error != 0)
        return Problem(path + ": " + std::strerror(error));
    const uint8_t systems = options_.nameSystems;
    const bool refused = parentRefused || SystemsRefusingName(stored.data(), uint32_t(stored.size()), systems) != 0;
    if (options_.warning && !parentRefused)
      if (std::optional<std::string> w = StubNameWarning(stored, systems)) options_.warning(*w);
    DosTimeResult t = ToDosTime(st.st_mtime);
    if (t.clamped && options_.warning)
      options_.warning(path + ": time outside 1980..2107, stored as " + FormatDosTime(t.packed));
    ContainerEntry entry;
    entry.name = stored;
    entry.dosTime = t.packed;
    if (folder) {
      entry.attr = AttrDirectory;
      inputs_.fileOf.push_back(NoFile);
    } else {
      entry.size = uint32_t(st.st_size);
      entry.crc = 0;  // known once the file has been read
      entry.attr = uint16_t(AttrArchive | ((st.st_mode & S_IWUSR) ? 0 : AttrReadOnly) |
                            ((st.st_mode & S_IXUSR) ? AttrExecutable : 0));
      inputs_.fileOf.push_back(inputs_.files.size());
      inputs_.files.push_back({path, uint64_t(st.st_size)});
    }
    inputs_.entries.push_back(std::move(entry));
    if (folder) Contents(path, stored, refused);
    return Outcome::Stored;
  }

  // What the folder at `path` holds, each stored under `stored` (nothing:
  // as it is), in the byte order of the names. A link to a file is that
  // file; a link to a folder is left out with a warning, so that no walk
  // goes round in circles.
  void Contents(const std::string& path, const std::string& stored, bool refused) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
      Problem(path + ": " + std::strerror(errno));
      return;
    }
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) break;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    const int failure = errno;
    closedir(dir);
    if (failure != 0) {
      Problem(path + ": " + std::strerror(failure));
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string child = path.back() == '/' ? path + name : path + "/" + name;
      const std::string childStored = stored.empty() ? name : stored + "/" + name;
      if (Excluded(childStored, name)) continue;
      struct stat st{};
      if (lstat(child.c_str(), &st) != 0) {
        ++candidates_;
        Problem(child + ": " + std::strerror(errno));
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        if (stat(child.c_str(), &st) != 0) {  // a link to nothing: a missing file
          ++candidates_;
          Problem(child + ": " + std::strerror(errno));
          continue;
        }
        if (S_ISDIR(st.st_mode)) {
          if (options_.warning) options_.warning(child + " is a link to a folder; left out");
          continue;
        }
      }
      Entry(child, childStored, st, refused);
    }
  }

  // Whether an -x pattern matches the stored path ('*' not across a '/')
  // or the last component of it.
  bool Excluded(const std::string& stored, const std::string& name) const {
    for (const std::string& pattern : options_.exclude)
      if (fnmatch(pattern.c_str(), stored.c_str(), FNM_PATHNAME) == 0 || fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
        return true;
    return false;
  }

  static bool Is(const std::optional<FileId>& id, const struct stat& st) {
    return id && st.st_dev == id->device && st.st_ino == id->inode;
  }

  Outcome Problem(std::string problem) {
    problems_.push_back(std::move(problem));
    return Outcome::Refused;
  }

  const std::optional<FileId>& self_;
  const std::optional<FileId>& temp_;
  const CreateOptions& options_;
  std::vector<std::string>& problems_;
  Inputs inputs_;
  std::set<std::string> names_;
  size_t candidates_ = 0;  // the entries there would be, refused ones too
};

// The stub's bytes, when it is a sealed stub (its ArchiveOffset its own
// size); else what is wrong is added to `problems`.
std::vector<uint8_t> CheckStub(const CreateOptions& options, std::vector<std::string>& problems) {
  if (options.containerOnly) return {};
  if (auto* missing = std::get_if<MissingStub>(&options.stub)) {
    problems.push_back(missing->problem);
    return {};
  }
  std::vector<uint8_t> stub;
  std::string label = "the stub";
  if (auto* path = std::get_if<std::filesystem::path>(&options.stub)) {
    label = path->string();
    try {
      stub = ReadFileBytes(*path);
    } catch (const std::exception& e) {
      problems.push_back(e.what());
      return {};
    }
  } else {
    stub = std::get<std::vector<uint8_t>>(options.stub);
  }
  std::optional<uint32_t> offset = FindArchiveOffset(stub);
  if (!offset) problems.push_back(label + ": no single ArchiveOffset record");
  else if (*offset != stub.size()) problems.push_back(label + " is not a sealed stub");
  return stub;
}

// Stub, header and directory (the CRC-32s still 0), then the stream as it
// comes; the directory is written again once the files have been read.
// Fills in the CRC-32s; returns the archive's size. Throws on any failure,
// leaving nothing behind.
uint64_t WriteArchive(OutputFile& archive, const Inputs& inputs, std::vector<ContainerEntry>& entries,
                      std::span<const uint8_t> stub, uint64_t contentSize, const CreateOptions& options) {
  // With more than one thread the stream's files are read, checked and
  // CRC'd by a reader thread of their own from here on, while the
  // ExtraLength is chosen and then ahead of the pieces; the calling thread
  // reads the samples, then hands the pieces to the encoder's threads and
  // writes what they give. With one thread everything runs on this one.
  if (options.progress) options.progress(0, contentSize);
  std::function<void(uint64_t)> progress;
  if (options.progress) progress = [&](uint64_t done) { options.progress(done, contentSize); };
  FileListSource content(inputs.files, true, progress, options.threads > 1);
  int extraLength;
  {
    FileListSource samples(inputs.files, false);
    extraLength = ChooseExtraLength(samples, options.threads, options.level);
  }
  archive.Append(stub);
  const ContainerVersion version = VersionFor(entries);
  archive.Append(ContainerHead(entries, version));
  EncodeStream(
      content, options.level, extraLength, [&](std::span<const uint8_t> piece) { archive.Append(piece); },
      options.threads);
  content.Finish();
  for (size_t i = 0; i < entries.size(); ++i)
    if (inputs.fileOf[i] != NoFile) entries[i].crc = content.Crc(inputs.fileOf[i]);
  archive.WriteAt(stub.size(), ContainerHead(entries, version));
  archive.Commit(options.containerOnly ? 0666 : 0777);
  return archive.Size();
}

}  // namespace

CreateResult CreateArchive(const std::vector<std::string>& files, const CreateOptions& options) {
  CreateResult result;
  std::optional<FileId> self;
  std::unique_ptr<OutputFile> archive = CheckOutput(options.output, self, result.problems);
  std::optional<FileId> temp;  // met in a folder given, it is left out
  struct stat st{};
  if (archive && stat(archive->TempPath().c_str(), &st) == 0) temp = FileId{st.st_dev, st.st_ino};
  Inputs inputs = Checker(self, temp, options, result.problems).Check(files);
  std::vector<uint8_t> stub = CheckStub(options, result.problems);
  if (!result.problems.empty()) return result;  // the temporary file goes with `archive`

  result.entries = inputs.entries;
  result.version = VersionFor(result.entries);
  for (const auto& file : inputs.files) result.contentSize += file.size;
  result.stubSize = stub.size();
  try {
    result.archiveSize = WriteArchive(*archive, inputs, result.entries, stub, result.contentSize, options);
  } catch (const std::exception& e) {
    CreateResult failed;
    failed.problems.push_back(e.what());
    return failed;
  }
  return result;
}

}  // namespace qrx
