// Making an archive from files: what `qrx create` does, without its command
// line.
//
// CreateArchive first checks everything, reading no file yet: the output
// (nothing yet or a regular file, judged by what its name leads to, never a
// folder, a device or a pipe; in a folder where its temporary file can be
// made: that file is made then, see OutputFile), each file (a regular file
// that can be opened, under 2 GiB, whose base name the extractor would
// create and no other entry has), their number, and the stub. A file that
// is the output itself, however it is named (the same device and inode: a
// hard or symbolic link to it, another path to it), is left out with a
// warning. Only when nothing is wrong does it write: the stub, the
// container's header and directory, then the stream as the files are read;
// once the last file has been read the directory is written again with the
// CRC-32s, and the temporary file is renamed into place, executable unless
// it is a bare container.
//
// Errors come out as the result's list of problems, never as exceptions:
// either every problem the checks found (the output's, then too many files,
// then one for each bad file in the order given, or that there was none but
// the output, then the stub's), or the one failure that stopped the writing
// (a file that changed while it was read, a failed read or write, or
// whatever a callback threw meanwhile). Either way nothing is left behind:
// no output, no temporary file. Only running out of memory while checking
// throws.
#ifndef QRX_ARCHIVE_CREATE_H
#define QRX_ARCHIVE_CREATE_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "archive/container_writer.h"
#include "encode/encoder.h"

namespace qrx {

// No stub to be had: the caller's reason, reported among the problems in
// the stub's place.
struct MissingStub {
  std::string problem;
};

struct CreateOptions {
  std::filesystem::path output;
  Level level = Level::Normal;
  int threads = 1;  // the encoder's threads; the archive is the same for any number
  bool containerOnly = false;  // the bare container: no stub, not executable
  // The sealed stub ahead of the container (unused with containerOnly): the
  // file that holds it, or its bytes.
  std::variant<std::filesystem::path, std::vector<uint8_t>, MissingStub> stub;
  // Called with (0, total) as the files start to be read for the stream,
  // then with the bytes read so far after each read; on the calling thread.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Called while the files are checked, in their order, for what is stored
  // otherwise than the file has it: "PATH: time outside 1980..2107, stored
  // as ..."; for a file left out as the output itself; and for a name that
  // a stub's system cannot hold (StubNameWarning in archive/names.h), which
  // is stored all the same.
  std::function<void(const std::string&)> warning;
};

struct CreateResult {
  // Why nothing was written; empty when the archive is in place. The rest
  // holds only then.
  std::vector<std::string> problems;
  std::vector<ContainerEntry> entries;  // as stored, CRC-32s included
  uint64_t contentSize = 0;             // the files' bytes
  uint64_t archiveSize = 0;             // the whole output, stub included
  uint64_t stubSize = 0;
};

// Makes options.output from the files (paths; each entry is named by its
// file's base name), in the order given.
CreateResult CreateArchive(const std::vector<std::string>& files, const CreateOptions& options);

}  // namespace qrx

#endif
