/*
 * Tells stubs apart by their signature bytes, comparing the length of the span before a field is
 * read. A PE file also passes the MZ test, so IdentifyStub must ask for PE first; the other way
 * round, a Windows stub would be taken for DOS.
 */
#include "archive/stub_kind.h"

namespace qrx {
namespace {

bool IsElfExecutable(std::span<const uint8_t> b) {
  enum : size_t { Class = 4, Data = 5, Type = 16, TypeEnd = 18 };
  if (b.size() < TypeEnd || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') return false;
  if (b[Class] != 1 && b[Class] != 2) return false;  // 32 or 64 bits
  if (b[Data] != 1 && b[Data] != 2) return false;    // little- or big-endian
  // The type is read in the file's own byte order: 02 00 under Data 1 and 00 02 under Data 2 both
  // give 2.
  const unsigned type = b[Data] == 1 ? b[Type] | b[Type + 1] << 8 : b[Type] << 8 | b[Type + 1];
  return type == 2 || type == 3;  // ET_EXEC, ET_DYN
}

// An MZ executable: "MZ" and the rest of its 28-byte header.
bool IsMzExecutable(std::span<const uint8_t> b) {
  enum : size_t { MzHeaderBytes = 0x1C };
  return b.size() >= MzHeaderBytes && b[0] == 'M' && b[1] == 'Z';
}

bool IsPeExecutable(std::span<const uint8_t> b) {
  enum : size_t { PeOffsetAt = 0x3C };
  if (b.size() < PeOffsetAt + 4 || !IsMzExecutable(b)) return false;
  // Held in 64 bits so that pe + 4 cannot wrap: an offset of 0xFFFFFFFF gives 0x100000003, which
  // is beyond any smaller head.
  const uint64_t pe = uint64_t(b[PeOffsetAt]) | uint64_t(b[PeOffsetAt + 1]) << 8 |
                      uint64_t(b[PeOffsetAt + 2]) << 16 | uint64_t(b[PeOffsetAt + 3]) << 24;
  if (pe + 4 > b.size()) return false;
  return b[pe] == 'P' && b[pe + 1] == 'E' && b[pe + 2] == 0 && b[pe + 3] == 0;
}

}  // namespace

StubKind IdentifyStub(std::span<const uint8_t> head) {
  if (head.empty()) return StubKind::None;
  if (IsElfExecutable(head)) return StubKind::Linux;
  if (IsPeExecutable(head)) return StubKind::Windows;
  if (IsMzExecutable(head)) return StubKind::Dos;
  return StubKind::Unknown;
}

const char* StubKindName(StubKind kind) {
  switch (kind) {
    case StubKind::None: return "none";
    case StubKind::Linux: return "Linux";
    case StubKind::Windows: return "Windows";
    case StubKind::Dos: return "DOS";
    case StubKind::Unknown: break;
  }
  return "unknown";
}

}  // namespace qrx
