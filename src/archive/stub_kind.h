// Which system the stub ahead of a container is made for, told from its
// bytes alone.
#ifndef QRX_ARCHIVE_STUB_KIND_H
#define QRX_ARCHIVE_STUB_KIND_H

#include <cstdint>
#include <span>

namespace qrx {

enum class StubKind {
  None,     // no bytes ahead of the container: a bare container
  Linux,    // an ELF executable
  Windows,  // an MZ executable with a PE header
  Dos,      // an MZ executable without one
  Unknown,  // any other bytes
};

// What the bytes ahead of a container are. `head` is those bytes, or as
// many of their first bytes as the caller has read (StubHeadBytes are
// enough for any stub qrx makes; a PE header that lies behind what was
// read is not seen, and the MZ file is taken for a DOS program):
// - empty: None;
// - "\x7F" "ELF", a class and byte order ELF knows (32 or 64 bits, little-
//   or big-endian), and the type of an executable (ET_EXEC or ET_DYN, in
//   that byte order): Linux. An object file or a core dump is Unknown;
// - "MZ", and at the little-endian offset held at 0x3C the four bytes
//   "PE\0\0", all within `head`: Windows;
// - "MZ" and the rest of the 28-byte MZ header, without that PE header (a
//   DOS program, whose bytes at 0x3C may be anything, code included): Dos.
//   Fewer than 28 bytes are Unknown;
// - anything else: Unknown.
StubKind IdentifyStub(std::span<const uint8_t> head);

// How many of a stub's first bytes IdentifyStub needs at most for the
// stubs qrx makes (the PE header of a Windows stub lies in its first KiB).
inline constexpr uint32_t StubHeadBytes = 64 * 1024;

// "Linux", "Windows", "DOS", "unknown"; "none" for None.
const char* StubKindName(StubKind kind);

}  // namespace qrx

#endif
