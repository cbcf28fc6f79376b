// Finding the container in an archive file and reading its directory.
#ifndef QRX_ARCHIVE_ARCHIVE_READER_H
#define QRX_ARCHIVE_ARCHIVE_READER_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "archive/container_writer.h"
#include "archive/stub_kind.h"

namespace qrx {

struct ArchiveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ArchiveInfo {
  uint32_t offset = 0;       // where the container starts
  bool selfExtracting = false;
  StubKind stub = StubKind::None;  // what the bytes ahead of the container are
  ContainerVersion version = ContainerVersion::Flat;  // by the magic
  std::vector<ContainerEntry> entries;
  uint64_t streamOffset = 0;  // the parameter byte, behind the directory
  uint64_t fileSize = 0;
};

// Where the container lies: at `offset` when given; at 0 for a bare
// container; else at the ArchiveOffset that the stub part of the file holds.
// Throws ArchiveError when there is no container magic (of either version)
// there.
uint32_t LocateContainer(const std::filesystem::path& archive, std::optional<uint32_t> offset);

// What the `offset` bytes ahead of the container are (IdentifyStub, on at
// most their first StubHeadBytes). Throws ArchiveError when the file cannot
// be opened.
StubKind StubAhead(const std::filesystem::path& archive, uint32_t offset);

// The container's header and directory, and the stub ahead of it. Throws ArchiveError, naming what
// is wrong, for a missing magic or a directory cut short.
ArchiveInfo ReadArchiveInfo(const std::filesystem::path& archive, std::optional<uint32_t> offset);

}  // namespace qrx

#endif
