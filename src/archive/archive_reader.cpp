#include "archive/archive_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The archive open for LocateContainer: a descriptor read by position,
// closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(const std::filesystem::path& archive) : fd_(open(archive.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw ArchiveError("cannot open " + archive.string() + ": " + std::strerror(errno));
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(fd_); }

  // Up to `count` bytes from `at` into `out`, fewer only at the end of the
  // file; a failed read counts as the end, as a stream's would.
  size_t ReadAt(uint64_t at, void* out, size_t count) const {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd_, static_cast<uint8_t*>(out) + done, count - done, off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }

  bool HasMagicAt(uint64_t at) const {
    uint8_t magic[ContainerMagicSize];
    if (ReadAt(at, magic, sizeof magic) != sizeof magic) return false;
    return std::equal(magic, magic + ContainerMagicSize, ContainerMagic) ||
           std::equal(magic, magic + ContainerMagicSize, ContainerMagicTree);
  }

 private:
  int fd_;
};

// The value of the ArchiveOffset record in the file's first StubSearchLimit
// bytes, exactly as FindArchiveOffset gives it for those bytes (the one copy
// of the mark there, with its 4 bytes inside them), but read a piece at a
// time into one small buffer and searched once: no MiB of fresh memory to
// fault in and fill, and no second search behind the first copy. A piece
// keeps the last bytes of the one before, one fewer than the mark, so that
// a copy across two pieces is found, and found once.
std::optional<uint32_t> OffsetRecordIn(const Descriptor& file) {
  const std::span<const uint8_t> mark = ArchiveOffsetMark();
  enum : size_t { Piece = 64 * 1024 };
  uint8_t buffer[Piece];
  const size_t keep = mark.size() - 1;
  uint64_t bufferAt = 0;  // the file position of buffer[0]
  size_t held = 0;        // bytes in the buffer
  uint64_t headEnd = 0;   // the file position past the last byte read
  std::optional<uint64_t> found;
  for (;;) {
    const size_t got = file.ReadAt(headEnd, buffer + held, std::min<uint64_t>(Piece - held, StubSearchLimit - headEnd));
    if (got == 0) break;
    held += got;
    headEnd += got;
    for (const uint8_t* from = buffer;;) {
      const void* hit = memmem(from, size_t(buffer + held - from), mark.data(), mark.size());
      if (hit == nullptr) break;
      if (found) return std::nullopt;  // a second copy
      found = bufferAt + uint64_t(static_cast<const uint8_t*>(hit) - buffer);
      from = static_cast<const uint8_t*>(hit) + 1;
    }
    if (headEnd == StubSearchLimit) break;
    const size_t kept = std::min(held, keep);
    std::memmove(buffer, buffer + held - kept, kept);
    bufferAt += held - kept;
    held = kept;
  }
  if (!found || headEnd - *found < mark.size() + 4) return std::nullopt;
  uint8_t v[4];
  if (file.ReadAt(*found + mark.size(), v, sizeof v) != sizeof v) return std::nullopt;
  return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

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
  const Descriptor file(archive);
  if (offset) {
    if (!file.HasMagicAt(*offset))
      throw ArchiveError("no QRX container at offset " + std::to_string(*offset) + " of " + archive.string());
    return *offset;
  }
  if (file.HasMagicAt(0)) return 0;
  if (std::optional<uint32_t> at = OffsetRecordIn(file))
    if (*at != 0 && file.HasMagicAt(*at)) return *at;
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
