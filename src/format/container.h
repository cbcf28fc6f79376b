// The container: what a self-extracting file carries directly behind the
// stub, and what a bare archive is. Every number is little-endian.
//
//   header     magic (6 bytes: "QRX01" 0x1A, or "QRX02" 0x1A), entry count
//              (2 bytes)
//   directory  per entry: name length (1), name (0..255 bytes, no
//              terminator), size (4), CRC-32 (4), packed DOS date and time
//              (4: low 16 bits the time, high 16 bits the date, local time),
//              DOS attribute word (2)
//   stream     the parameter byte and the compressed stream (stream.h),
//              decoding into the entries' contents back to back, in
//              directory order
//
// Two versions, the same layout:
// - "QRX01": every name is one file's name in the current folder; a name
//   holding '/' is unsafe and refused. Attribute bits beyond the DOS file
//   bits below mean nothing.
// - "QRX02", written only for input that needs it: a name may be a
//   relative path, components separated by '/', each a safe name
//   (names.h); an entry whose attribute holds AttrDirectory is a folder
//   (size 0, CRC 0), made if missing; AttrExecutable marks a file to be
//   made executable where the system has such a thing. A stub that knows
//   only the first version stops at the magic, so such an archive is never
//   half extracted.
//
// The stub finds the container at its own ArchiveOffset, the exact size of
// its executable, which the build writes into the record marked by
// QRX_ARCHIVE_OFFSET_MARK (4 little-endian bytes directly behind the mark's
// 0 byte) once the stub is linked and padded. Nothing is searched for.
//
// Freestanding: the stub's core and the archiver both include this.
#ifndef QRX_FORMAT_CONTAINER_H
#define QRX_FORMAT_CONTAINER_H

#include <stdint.h>

inline constexpr uint8_t ContainerMagic[6] = {'Q', 'R', 'X', '0', '1', 0x1A};
inline constexpr uint8_t ContainerMagicTree[6] = {'Q', 'R', 'X', '0', '2', 0x1A};
// Where the two versions' magics differ: the version digit.
inline constexpr uint32_t ContainerVersionAt = 4;

inline constexpr uint32_t ContainerMagicSize = sizeof ContainerMagic;
inline constexpr uint32_t EntryCountBytes = 2;
inline constexpr uint32_t EntryCountMax = 65535;
// The fields of a directory entry, in their order.
inline constexpr uint32_t EntryNameLengthBytes = 1;
inline constexpr uint32_t EntryNameMax = 255;
inline constexpr uint32_t EntrySizeBytes = 4;
inline constexpr uint32_t EntryCrcBytes = 4;
inline constexpr uint32_t EntryTimeBytes = 4;
inline constexpr uint32_t EntryAttrBytes = 2;
// A directory entry's size without its name's bytes.
inline constexpr uint32_t EntryFixedBytes = EntryNameLengthBytes + EntrySizeBytes + EntryCrcBytes + EntryTimeBytes + EntryAttrBytes;

// The DOS attribute bits. Only read-only has a meaning on Linux.
inline constexpr uint16_t AttrReadOnly = 0x01;
inline constexpr uint16_t AttrHidden = 0x02;
inline constexpr uint16_t AttrSystem = 0x04;
inline constexpr uint16_t AttrArchive = 0x20;
// The second version's bits. DOS's own directory bit marks a folder; 0x40,
// which neither DOS nor Windows gives a meaning on files, marks an
// executable. Both mean nothing in the first version.
inline constexpr uint16_t AttrDirectory = 0x10;
inline constexpr uint16_t AttrExecutable = 0x40;

// The stub's ArchiveOffset record: this text and its 0 byte, then the value.
#define QRX_ARCHIVE_OFFSET_MARK "QRX:ArchiveOffset"
inline constexpr uint32_t ArchiveOffsetMarkLength = sizeof QRX_ARCHIVE_OFFSET_MARK;  // the text and its 0 byte

#endif
