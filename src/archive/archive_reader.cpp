#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace qrx {
namespace {

constexpr size_t StubSearchLimit = 1 << 20;  // a stub is far smaller than this

std::ifstream Open(const std::filesystem::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) throw ArchiveError("cannot open " + archive.string() + ": " + std::strerror(errno));
  return in;
}

// The version whose magic is at `offset`, if any.
std::optional<ContainerVersion> MagicAt(std::ifstream& in, uint64_t offset) {
  uint8_t magic[ContainerMagicSize] = {};
  in.clear();
  in.seekg(std::streamoff(offset));
  in.read(reinterpret_cast<char*>(magic), ContainerMagicSize);
  if (in.gcount() != ContainerMagicSize) return std::nullopt;
  if (std::equal(magic, magic + ContainerMagicSize, ContainerMagic)) return ContainerVersion::Flat;
  if (std::equal(magic, magic + ContainerMagicSize, ContainerMagicTree)) return ContainerVersion::Tree;
  return std::nullopt;
}

bool HasMagicAt(std::ifstream& in, uint64_t offset) { return MagicAt(in, offset).has_value(); }

struct Reader {
  std::ifstream& in;
  void Bytes(void* out, size_t n, const char* what) {
    in.read(static_cast<char*>(out), std::streamsize(n));
    if (size_t(in.gcount()) != n) throw ArchiveError(std::string("the container is cut short in ") + what);
  }
  uint32_t Number(int size, const char* what) {
    uint8_t b[4] = {};
    Bytes(b, size_t(size), what);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
};

}  // namespace

uint32_t LocateContainer(const std::filesystem::path& archive, std::optional<uint32_t> offset) {
  std::ifstream in = Open(archive);
  if (offset) {
    if (!HasMagicAt(in, *offset))
      throw ArchiveError("no QRX container at offset " + std::to_string(*offset) + " of " + archive.string());
    return *offset;
  }
  if (HasMagicAt(in, 0)) return 0;
  in.clear();
  in.seekg(0);
  std::vector<uint8_t> head(StubSearchLimit);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  if (std::optional<uint32_t> at = FindArchiveOffset(head))
    if (*at != 0 && HasMagicAt(in, *at)) return *at;
  throw ArchiveError(archive.string() + " is not a QRX archive (no container found; try --offset N)");
}

StubKind StubAhead(const std::filesystem::path& archive, uint32_t offset) {
  std::ifstream in = Open(archive);
  std::vector<uint8_t> head(std::min(offset, StubHeadBytes));
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  return IdentifyStub(head);
}

ArchiveInfo ReadArchiveInfo(const std::filesystem::path& archive, std::optional<uint32_t> offset) {
  ArchiveInfo info;
  info.offset = LocateContainer(archive, offset);
  info.selfExtracting = info.offset != 0;
  info.stub = StubAhead(archive, info.offset);
  info.fileSize = std::filesystem::file_size(archive);
  std::ifstream in = Open(archive);
  info.version = MagicAt(in, info.offset).value_or(ContainerVersion::Flat);  // LocateContainer saw it
  in.seekg(std::streamoff(info.offset) + ContainerMagicSize);
  Reader r{in};
  uint32_t count = r.Number(2, "the header");
  info.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ContainerEntry e;
    uint8_t length = uint8_t(r.Number(1, "the directory"));
    e.name.resize(length);
    r.Bytes(e.name.data(), length, "the directory");
    e.size = r.Number(4, "the directory");
    e.crc = r.Number(4, "the directory");
    e.dosTime = r.Number(4, "the directory");
    e.attr = uint16_t(r.Number(2, "the directory"));
    info.entries.push_back(std::move(e));
  }
  info.streamOffset = uint64_t(in.tellg());
  return info;
}

}  // namespace qrx
