#include "archive/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "archive/dos_time.h"
#include "archive/file_list_source.h"
#include "archive/names.h"
#include "archive/output_file.h"
#include "format/container.h"

namespace qrx {
namespace {

// The files as they will be archived, checked.
struct Inputs {
  std::vector<FileListSource::File> files;
  std::vector<ContainerEntry> entries;  // CRC-32s still 0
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

// Each file checked as the archive takes it; what is wrong with one is added
// to `problems` and the file left out. So is, with a warning, a file that is
// the output itself (`self`), however it is named.
Inputs CheckFiles(const std::vector<std::string>& files, const std::optional<FileId>& self,
                  const CreateOptions& options, std::vector<std::string>& problems) {
  const size_t firstProblem = problems.size();
  size_t leftOut = 0;
  Inputs inputs;
  std::set<std::string> names;
  for (const std::string& file : files) {
    struct stat st{};
    if (stat(file.c_str(), &st) != 0) {
      problems.push_back(file + ": " + std::strerror(errno));
      continue;
    }
    if (self && st.st_dev == self->device && st.st_ino == self->inode) {
      ++leftOut;
      if (options.warning) options.warning(file + " is the archive being written; left out");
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
    std::string name = std::filesystem::path(file).filename().string();
    if (auto p = NameProblem(name)) {
      problems.push_back(file + " " + *p);
      continue;
    }
    if (!names.insert(name).second) {
      problems.push_back(file + ": a second entry named '" + Printable(name) + "'");
      continue;
    }
    if (st.st_size >= (off_t(1) << 31)) {
      problems.push_back(file + " is 2 GiB or larger, more than an entry can hold");
      continue;
    }
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      problems.push_back(file + ": " + std::strerror(errno));
      continue;
    }
    close(fd);
    if (options.warning)
      if (std::optional<std::string> w = StubNameWarning(name)) options.warning(*w);
    DosTimeResult t = ToDosTime(st.st_mtime);
    if (t.clamped && options.warning)
      options.warning(file + ": time outside 1980..2107, stored as " + FormatDosTime(t.packed));
    ContainerEntry entry;
    entry.name = name;
    entry.size = uint32_t(st.st_size);
    entry.crc = 0;  // known once the file has been read
    entry.dosTime = t.packed;
    entry.attr = uint16_t(AttrArchive | ((st.st_mode & S_IWUSR) ? 0 : AttrReadOnly));
    inputs.entries.push_back(std::move(entry));
    inputs.files.push_back({file, uint64_t(st.st_size)});
  }
  if (files.size() - leftOut > EntryCountMax)
    problems.insert(problems.begin() + std::ptrdiff_t(firstProblem), "more than 65535 files");
  if (!files.empty() && leftOut == files.size())
    problems.push_back("no files to archive but the archive being written");
  return inputs;
}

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
  int extraLength;
  {
    FileListSource samples(inputs.files, false);
    extraLength = ChooseExtraLength(samples, options.threads);
  }
  std::function<void(uint64_t)> progress;
  if (options.progress) progress = [&](uint64_t done) { options.progress(done, contentSize); };
  FileListSource content(inputs.files, true, progress);
  if (options.progress) options.progress(0, contentSize);
  archive.Append(stub);
  archive.Append(ContainerHead(entries));
  EncodeStream(
      content, options.level, extraLength, [&](std::span<const uint8_t> piece) { archive.Append(piece); },
      options.threads);
  content.Finish();
  for (size_t i = 0; i < entries.size(); ++i) entries[i].crc = content.Crc(i);
  archive.WriteAt(stub.size(), ContainerHead(entries));
  archive.Commit(options.containerOnly ? 0666 : 0777);
  return archive.Size();
}

}  // namespace

CreateResult CreateArchive(const std::vector<std::string>& files, const CreateOptions& options) {
  CreateResult result;
  std::optional<FileId> self;
  std::unique_ptr<OutputFile> archive = CheckOutput(options.output, self, result.problems);
  Inputs inputs = CheckFiles(files, self, options, result.problems);
  std::vector<uint8_t> stub = CheckStub(options, result.problems);
  if (!result.problems.empty()) return result;  // the temporary file goes with `archive`

  result.entries = inputs.entries;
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
