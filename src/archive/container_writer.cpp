/*
 * Serializes files into a container, and joins a container to a stub that can find it. EntriesFor
 * derives the directory from the files, ContainerHead writes magic, entry count and directory, and
 * BuildContainer adds the parameter byte and the encoded stream. The other half looks for the
 * marked offset record in a stub's bytes and writes stub and container as one file. Numbers are
 * written byte by byte, lowest first, so the result does not depend on the host. Oversized names
 * or counts and file errors are reported by exceptions.
 */
#include "archive/container_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "decode/crc32.h"

namespace qrx {
namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

constexpr uint8_t Mark[] = QRX_ARCHIVE_OFFSET_MARK;  // with its 0 byte
// Stops the build if the literal and the length published in the header drift apart.
static_assert(sizeof(Mark) == ArchiveOffsetMarkLength);

// Reads errno, so it has to be called straight after the operation that failed.
std::runtime_error FileError(const char* what, const std::filesystem::path& path) {
  return std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

// A single directory, executable or name with a slash makes the whole container Tree; an empty
// list is Flat.
ContainerVersion VersionFor(const std::vector<ContainerEntry>& entries) {
  for (const ContainerEntry& e : entries)
    if ((e.attr & (AttrDirectory | AttrExecutable)) != 0 || e.name.find('/') != std::string::npos)
      return ContainerVersion::Tree;
  return ContainerVersion::Flat;
}

// Keeps the order of files, which must also be the order of their contents in the stream, as
// Concatenate produces it.
std::vector<ContainerEntry> EntriesFor(const std::vector<FileContent>& files) {
  std::vector<ContainerEntry> entries;
  entries.reserve(files.size());
  for (const FileContent& f : files)
    entries.push_back({f.name, uint32_t(f.data.size()), Crc32(f.data.data(), f.data.size()), f.dosTime, f.attr});
  return entries;
}

std::vector<uint8_t> Concatenate(const std::vector<FileContent>& files) {
  std::vector<uint8_t> all;
  for (const FileContent& f : files) all.insert(all.end(), f.data.begin(), f.data.end());
  return all;
}

// The name's length goes into one byte, hence the limit. A name of 5 bytes gives 1 + 5 + 4 + 4 + 4
// + 2 = 20 bytes, in the field order that ReadArchiveInfo reads back.
std::vector<uint8_t> EncodeEntry(const ContainerEntry& entry) {
  if (entry.name.size() > EntryNameMax) throw std::length_error("entry name longer than 255 bytes: " + entry.name);
  std::vector<uint8_t> out;
  out.reserve(EntryFixedBytes + entry.name.size());
  out.push_back(uint8_t(entry.name.size()));
  out.insert(out.end(), entry.name.begin(), entry.name.end());
  PutU32(out, entry.size);
  PutU32(out, entry.crc);
  PutU32(out, entry.dosTime);
  PutU16(out, entry.attr);
  return out;
}

std::vector<uint8_t> ContainerHead(const std::vector<ContainerEntry>& entries, ContainerVersion version) {
  // The count is stored in 16 bits, so it is checked before the cast below could cut it.
  if (entries.size() > EntryCountMax) throw std::length_error("more than 65535 entries");
  const uint8_t* magic = version == ContainerVersion::Tree ? ContainerMagicTree : ContainerMagic;
  std::vector<uint8_t> out(magic, magic + ContainerMagicSize);
  PutU16(out, uint16_t(entries.size()));
  for (const ContainerEntry& e : entries) {
    std::vector<uint8_t> bytes = EncodeEntry(e);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Parameter and stream are copied as given; nothing here compares them with the sizes or CRCs in
// the directory.
std::vector<uint8_t> BuildContainer(const std::vector<ContainerEntry>& entries, uint8_t parameter,
                                    std::span<const uint8_t> stream, ContainerVersion version) {
  std::vector<uint8_t> out = ContainerHead(entries, version);
  out.push_back(parameter);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Each group is a 0 byte followed by eight content bytes, the last group filled up with the
// character '0'. Ten bytes give (10 + 7) / 8 = 2 groups, 18 bytes in all, with six fillers. Empty
// content still gives one group.
std::vector<uint8_t> EncodeLiteralsOnly(std::span<const uint8_t> content) {
  size_t groups = std::max<size_t>(1, (content.size() + 7) / 8);
  std::vector<uint8_t> out;
  out.reserve(groups * 9);
  for (size_t g = 0; g < groups; ++g) {
    out.push_back(0);
    for (size_t i = g * 8; i < g * 8 + 8; ++i) out.push_back(i < content.size() ? content[i] : uint8_t('0'));
  }
  return out;
}

std::vector<uint8_t> BuildLiteralContainer(const std::vector<FileContent>& files, uint8_t parameter) {
  std::vector<uint8_t> all = Concatenate(files);
  return BuildContainer(EntriesFor(files), parameter, EncodeLiteralsOnly(all));
}

std::span<const uint8_t> ArchiveOffsetMark() { return Mark; }

std::optional<size_t> FindArchiveOffsetMark(std::span<const uint8_t> bytes) {
  auto searcher = std::boyer_moore_horspool_searcher(std::begin(Mark), std::end(Mark));
  auto first = std::search(bytes.begin(), bytes.end(), searcher);
  if (first == bytes.end()) return std::nullopt;
  // Starting one byte behind the first hit finds overlapping copies too. With two copies it is
  // unclear which one is the record, so neither is used.
  if (std::search(first + 1, bytes.end(), searcher) != bytes.end()) return std::nullopt;
  size_t at = size_t(first - bytes.begin());
  // The four value bytes must follow the mark inside the span; FindArchiveOffset reads them
  // without a check of its own.
  if (bytes.size() - at < sizeof(Mark) + 4) return std::nullopt;
  return at;
}

std::optional<uint32_t> FindArchiveOffset(std::span<const uint8_t> bytes) {
  std::optional<size_t> at = FindArchiveOffsetMark(bytes);
  if (!at) return std::nullopt;
  const uint8_t* v = bytes.data() + *at + sizeof(Mark);
  return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

uint32_t ReadArchiveOffset(const std::filesystem::path& stub) {
  std::optional<uint32_t> offset = FindArchiveOffset(ReadFileBytes(stub));
  // A missing mark, a repeated mark and a record cut off at the end all lead here.
  if (!offset) throw std::runtime_error(stub.string() + ": no single ArchiveOffset record");
  return *offset;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot open", path);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError("cannot read", path);
  return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw FileError("cannot create", path);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a failure at that point still shows in the stream state tested
  // next; the destructor would swallow it.
  out.close();
  if (!out) throw FileError("cannot write", path);
}

void WriteSelfExtractor(const std::filesystem::path& out, std::span<const uint8_t> stub,
                        std::span<const uint8_t> container, std::filesystem::perms mode) {
  // The container begins at stub.size(), and the offset record must already hold that value,
  // because the stub is copied unchanged.
  std::vector<uint8_t> all(stub.begin(), stub.end());
  all.insert(all.end(), container.begin(), container.end());
  WriteFileBytes(out, all);
  // Set after writing, and replacing the old bits entirely, so mode is what the finished file ends
  // up with.
  std::filesystem::permissions(out, mode, std::filesystem::perm_options::replace);
}

}  // namespace qrx
