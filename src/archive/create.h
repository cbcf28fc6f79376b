// Making an archive from files and folders: what `qrx create` does,
// without its command line.
//
// CreateArchive first checks everything, reading no file yet: the output
// (nothing yet or a regular file, judged by what its name leads to, never a
// folder, a device or a pipe; in a folder where its temporary file can be
// made: that file is made then, see OutputFile), each path given and
// everything under each folder given (a folder, or a regular file that can
// be opened, under 2 GiB; stored under a path the extractor would create,
// at most 255 bytes, that no other entry has), their number, and the stub.
// A file that is the output itself, however it is named (the same device
// and inode: a hard or symbolic link to it, another path to it), is left
// out with a warning; the output's temporary file, met in a folder given,
// is left out without one. Only when nothing is wrong does it write: the
// stub, the container's header and directory, then the stream as the files
// are read; once the last file has been read the directory is written again
// with the CRC-32s, and the temporary file is renamed into place,
// executable unless it is a bare container.
//
// The entries, in the order the paths are given:
// - a file: one entry under its base name (a symbolic link given: the
//   file it leads to, under the link's name);
// - a folder: an entry for the folder under its last component ("docs"
//   for "a/docs" and "a/docs/"), then, depth first, its contents beneath
//   it ("docs/a", "docs/sub", "docs/sub/b"), each folder's names in byte
//   order, so that the same tree always gives the same archive. A folder
//   with no name of its own ("/", ".", "..", "docs/.") stores its contents
//   relative to itself, without an entry of its own. Inside a folder a
//   symbolic link to a file is that file, a link to a folder is left out
//   with a warning ("PATH is a link to a folder; left out"), a link to
//   nothing is a missing file; a symbolic link given as a path is followed
//   wherever it leads;
// - any path, given or found, that an exclude pattern matches is left out,
//   a folder with everything in it (CreateOptions::exclude).
// The archive is of the first container version, which every stub reads,
// unless an entry needs the second (VersionFor): a folder, a path, or an
// executable file (its owner may execute it).
//
// Errors come out as the result's list of problems, never as exceptions:
// either every problem the checks found (the output's, then too many
// entries, then one for each bad path in the order met, or that there was
// nothing to archive, then the stub's), or the one failure that stopped the
// writing (a file that changed while it was read, a failed read or write,
// or whatever a callback threw meanwhile). A folder that cannot be stored
// (a bad name, a path too long, a second entry of its path) is one
// problem, its contents not looked at. Either way nothing is left behind:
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
#include "format/names.h"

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
  // Shell patterns (fnmatch) of the paths to leave out. A pattern is
  // matched against an entry's stored path, where '*', '?' and [...] never
  // match a '/' ("docs/*.o": the .o files directly in docs), and against
  // its last component alone ("*.o": every .o file, at any depth; ".git":
  // every folder of that name). A leading dot needs no dot in the pattern.
  std::vector<std::string> exclude;
  // Called while the paths are checked, in their order, for what is stored
  // otherwise than the file has it: "PATH: time outside 1980..2107, stored
  // as ..."; for a file left out as the output itself; for a link to a
  // folder left out; and for a name that a stub's system cannot hold
  // (StubNameWarning in archive/names.h), which is stored all the same
  // (once for a folder, not again for what is in it).
  std::function<void(const std::string&)> warning;
  // The systems (NameSystem bits of format/names.h) whose names the
  // warnings above speak of: by default Linux and Windows; the DOS stub's
  // archive asks for DOS, whose 8.3 rule would warn of every long name.
  uint8_t nameSystems = NameSystemPosix | NameSystemWindows;
};

struct CreateResult {
  // Why nothing was written; empty when the archive is in place. The rest
  // holds only then.
  std::vector<std::string> problems;
  std::vector<ContainerEntry> entries;  // as stored, CRC-32s included
  ContainerVersion version = ContainerVersion::Flat;  // the one written: VersionFor(entries)
  uint64_t contentSize = 0;             // the files' bytes
  uint64_t archiveSize = 0;             // the whole output, stub included
  uint64_t stubSize = 0;
};

// Makes options.output from the files and folders (paths), in the order
// given.
CreateResult CreateArchive(const std::vector<std::string>& paths, const CreateOptions& options);

}  // namespace qrx

#endif
