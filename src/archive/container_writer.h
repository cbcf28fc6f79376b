// Writing QRX containers (format/container.h) and self-extracting files: a
// self-extracting file is the sealed stub followed directly by a container;
// the stub finds the container at its own ArchiveOffset.
#ifndef QRX_ARCHIVE_CONTAINER_WRITER_H
#define QRX_ARCHIVE_CONTAINER_WRITER_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/container.h"
#include "format/stream.h"

namespace qrx {

inline constexpr uint32_t DefaultDosTime = 0x2737486Au;  // 1999-09-23 09:03:20
inline constexpr uint8_t DefaultParameter = DefaultExtraLength;  // length code 15 is 38 bytes

// One directory entry as stored. The name is at most 255 bytes; it is kept
// byte for byte (any byte value, no terminator).
struct ContainerEntry {
  std::string name;
  uint32_t size = 0;
  uint32_t crc = 0;
  uint32_t dosTime = DefaultDosTime;  // low 16 bits the time, high 16 bits the date
  uint16_t attr = AttrArchive;
};

// The two versions of the container (format/container.h), by their magic:
// the first holds single file names only, the second paths, folders and
// executables.
enum class ContainerVersion : uint8_t { Flat = 1, Tree = 2 };

// The version the entries need: Tree when one of them is a folder, an
// executable or a path (a name holding '/'), else Flat, which every stub
// reads.
ContainerVersion VersionFor(const std::vector<ContainerEntry>& entries);

// The content of one file to be archived, with the directory fields that
// are not derived from the content.
struct FileContent {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t dosTime = DefaultDosTime;
  uint16_t attr = AttrArchive;
};

// Entries for the contents, in order: size and CRC-32 computed.
std::vector<ContainerEntry> EntriesFor(const std::vector<FileContent>& files);

// The contents of all files back to back, in directory order: what the
// stream has to decode into.
std::vector<uint8_t> Concatenate(const std::vector<FileContent>& files);

// The directory bytes of one entry (EntryFixedBytes + name length). Throws
// std::length_error for a name longer than 255 bytes.
std::vector<uint8_t> EncodeEntry(const ContainerEntry& entry);

// Header (the version's magic) and directory: what comes before the
// parameter byte. Its size depends only on the number of entries and their
// names. The entries are written as they are, whatever the version: a test
// may put a path into a first-version container. Throws std::length_error
// for more than 65535 entries or a name longer than 255 bytes.
std::vector<uint8_t> ContainerHead(const std::vector<ContainerEntry>& entries,
                                   ContainerVersion version = ContainerVersion::Flat);

// Header, directory, parameter byte, then the stream bytes unchanged.
// Throws std::length_error for more than 65535 entries or a name longer
// than 255 bytes.
std::vector<uint8_t> BuildContainer(const std::vector<ContainerEntry>& entries, uint8_t parameter,
                                    std::span<const uint8_t> stream,
                                    ContainerVersion version = ContainerVersion::Flat);

// A stream of literals only, valid for any content: groups of a flag byte 0
// and eight literal bytes; the last group is filled up with '0' bytes, and
// empty content still gets one group, because the decoder reads the first
// flag byte before it looks at the entry sizes.
std::vector<uint8_t> EncodeLiteralsOnly(std::span<const uint8_t> content);

// The whole container for the files, with a literals-only stream.
std::vector<uint8_t> BuildLiteralContainer(const std::vector<FileContent>& files,
                                           uint8_t parameter = DefaultParameter);

// ---- The stub's ArchiveOffset record -------------------------------------

// The 18 bytes of the mark ("QRX:ArchiveOffset" and its 0 byte); the 4
// little-endian bytes of the value follow it directly.
std::span<const uint8_t> ArchiveOffsetMark();

// Where the one copy of the mark starts in the bytes; nullopt when there is
// none or more than one, or when fewer than 4 bytes follow it.
std::optional<size_t> FindArchiveOffsetMark(std::span<const uint8_t> bytes);

// The value of that one record (the 4 bytes behind the mark); nullopt as
// for FindArchiveOffsetMark.
std::optional<uint32_t> FindArchiveOffset(std::span<const uint8_t> bytes);

// The ArchiveOffset written into a sealed stub. Throws std::runtime_error
// when the file cannot be read or does not hold exactly one mark.
uint32_t ReadArchiveOffset(const std::filesystem::path& stub);

// ---- Files ---------------------------------------------------------------

// The whole file; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

// Writes the bytes as the whole file; throws std::runtime_error on failure.
void WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Writes stub followed by container to `out` and gives it mode `mode`.
void WriteSelfExtractor(const std::filesystem::path& out, std::span<const uint8_t> stub,
                        std::span<const uint8_t> container,
                        std::filesystem::perms mode = std::filesystem::perms(0755));

}  // namespace qrx

#endif
