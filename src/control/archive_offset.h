// Where the container begins in a self-extracting file: the exact size in
// bytes of the extractor executable itself. The build writes the value into
// the marked record below after the stub has been linked, stripped and
// padded, so the stub never searches for its container, never reads its own
// headers and never asks for its file's length.
#ifndef QRX_CONTROL_ARCHIVE_OFFSET_H
#define QRX_CONTROL_ARCHIVE_OFFSET_H

#include <stdint.h>

#include "format/container.h"

// The mark (format/container.h) lets the build (and the archiver, reading a
// stub) find the one copy of the record in the executable's bytes; Value
// follows it directly, little-endian.

struct ArchiveOffsetRecord {
  char Mark[ArchiveOffsetMarkLength];
  uint8_t Value[4];  // little-endian, so the record has no padding
};

// Volatile: the value in the file is read at run time, never folded in by
// the compiler. Tests may set it.
extern "C" volatile ArchiveOffsetRecord QrxArchiveOffset;

inline uint32_t ArchiveOffset() {
  return uint32_t(QrxArchiveOffset.Value[0]) | uint32_t(QrxArchiveOffset.Value[1]) << 8 |
         uint32_t(QrxArchiveOffset.Value[2]) << 16 | uint32_t(QrxArchiveOffset.Value[3]) << 24;
}

#endif
