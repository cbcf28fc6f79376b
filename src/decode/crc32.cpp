#include "crc32.h"

namespace {

struct Table {
  uint32_t Entry[256];
};

constexpr Table MakeTable() {
  Table t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t.Entry[n] = c;
  }
  return t;
}

constexpr Table Base = MakeTable();
static_assert(Base.Entry[1] == 0x77073096u && Base.Entry[255] == 0x2D02EF8Du);

// Slices 1..7 for eight bytes per step: Slice[k][n] is the register change
// of byte n followed by k zero bytes. Made once, on first use, in zeroed
// memory rather than the executable's file.
uint32_t Slice[8][256];
bool SliceReady;

void MakeSlices() {
  for (int n = 0; n < 256; ++n) Slice[0][n] = CrcTable[n];
  for (int n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k) Slice[k][n] = (Slice[k - 1][n] >> 8) ^ CrcTable[Slice[k - 1][n] & 0xFF];
  SliceReady = true;
}

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

const uint32_t CrcTable[256] = {
#define QRX_ROW(i) Base.Entry[i], Base.Entry[i + 1], Base.Entry[i + 2], Base.Entry[i + 3]
#define QRX_ROW16(i) QRX_ROW(i), QRX_ROW(i + 4), QRX_ROW(i + 8), QRX_ROW(i + 12)
    QRX_ROW16(0),   QRX_ROW16(16),  QRX_ROW16(32),  QRX_ROW16(48),  QRX_ROW16(64),  QRX_ROW16(80),
    QRX_ROW16(96),  QRX_ROW16(112), QRX_ROW16(128), QRX_ROW16(144), QRX_ROW16(160), QRX_ROW16(176),
    QRX_ROW16(192), QRX_ROW16(208), QRX_ROW16(224), QRX_ROW16(240),
#undef QRX_ROW16
#undef QRX_ROW
};

uint32_t UpdateCrcRun(const uint8_t* p, size_t length, uint32_t crc) {
  if (length >= 16) {
    if (!SliceReady) MakeSlices();
    while (length >= 8) {
      uint32_t lo = Load32(p) ^ crc;
      uint32_t hi = Load32(p + 4);
      crc = Slice[7][lo & 0xFF] ^ Slice[6][(lo >> 8) & 0xFF] ^ Slice[5][(lo >> 16) & 0xFF] ^ Slice[4][lo >> 24] ^
            Slice[3][hi & 0xFF] ^ Slice[2][(hi >> 8) & 0xFF] ^ Slice[1][(hi >> 16) & 0xFF] ^ Slice[0][hi >> 24];
      p += 8;
      length -= 8;
    }
  }
  while (length--) crc = UpdateCrc(*p++, crc);
  return crc;
}
