#include "decode/crc32.h"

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

#if defined(__x86_64__)
// Carry-less multiplication: the register is folded 64 bytes at a time
// into four 128-bit lanes, the lanes into one, and that one reduced to 32
// bits (folding constants are powers of x modulo the polynomial, bit
// reflected; the last step is a Barrett reduction).
typedef long long Lanes64 __attribute__((vector_size(16)));
typedef uint32_t Lanes32 __attribute__((vector_size(16)));

const Lanes64 Fold512 = {0x154442bd4, 0x1c6e41596};
const Lanes64 Fold128 = {0x1751997d0, 0xccaa009e};
const Lanes64 Fold64 = {0x163cd6124, 0};
const Lanes64 Barrett = {0x1db710641, 0x1f7011641};  // the polynomial, its quotient
const Lanes32 Low32 = {~0u, 0, ~0u, 0};

#define QRX_CLMUL(a, b, which) __builtin_ia32_pclmulqdq128((a), (b), (which))

__attribute__((target("pclmul"))) inline Lanes64 Load128(const uint8_t* p) {
  Lanes64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The register after `one`, the 128 bits folded last, to 64 bits and
// then to 32.
__attribute__((target("pclmul"))) inline uint32_t Reduce128(Lanes64 one) {
  one = QRX_CLMUL(one, Fold128, 0x10) ^ Lanes64{one[1], 0};
  Lanes32 w = Lanes32(one);
  Lanes64 rest = Lanes64(Lanes32{w[1], w[2], w[3], 0});
  one = QRX_CLMUL(Lanes64(w & Low32), Fold64, 0x00) ^ rest;
  Lanes64 t = QRX_CLMUL(Lanes64(Lanes32(one) & Low32), Barrett, 0x10);
  t = QRX_CLMUL(Lanes64(Lanes32(t) & Low32), Barrett, 0x00);
  return Lanes32(one ^ t)[1];
}

// The register after the first 16 * (length / 16) bytes; length >= 64.
__attribute__((target("pclmul"))) uint32_t FoldCarryless(const uint8_t* p, size_t length, uint32_t crc) {
  Lanes64 x[4];
  for (int k = 0; k < 4; ++k) x[k] = Load128(p + 16 * k);
  x[0] ^= Lanes64(Lanes32{crc, 0, 0, 0});
  for (p += 64, length -= 64; length >= 64; p += 64, length -= 64)
    for (int k = 0; k < 4; ++k)
      x[k] = QRX_CLMUL(x[k], Fold512, 0x00) ^ QRX_CLMUL(x[k], Fold512, 0x11) ^ Load128(p + 16 * k);
  Lanes64 one = x[0];
  for (int k = 1; k < 4; ++k) one = QRX_CLMUL(one, Fold128, 0x00) ^ QRX_CLMUL(one, Fold128, 0x11) ^ x[k];
  for (; length >= 16; p += 16, length -= 16)
    one = QRX_CLMUL(one, Fold128, 0x00) ^ QRX_CLMUL(one, Fold128, 0x11) ^ Load128(p);
  return Reduce128(one);
}

#if defined(QRX_WIDE_CRC)
// Wide folding (crc32.h): the same folds in 512-bit registers, four 128-bit
// lanes each, and four registers, so a step takes 256 bytes. A fold by D
// bits multiplies a lane's low half by x^(D+32) and its high half by
// x^(D-32), modulo the polynomial and bit reflected as above.
typedef long long Lanes512 __attribute__((vector_size(64)));
typedef uint32_t Words512 __attribute__((vector_size(64)));

#define QRX_FOLD_BY(low, high) {low, high, low, high, low, high, low, high}
const Lanes512 Wide2048 = QRX_FOLD_BY(0x11542778a, 0x1322d1430);
const Lanes512 Wide1536 = QRX_FOLD_BY(0x1821d8bc0, 0x12e958ac4);
const Lanes512 Wide1024 = QRX_FOLD_BY(0x1e88ef372, 0x14a7fe880);
const Lanes512 Wide512 = QRX_FOLD_BY(0x154442bd4, 0x1c6e41596);
#undef QRX_FOLD_BY
// A register's four lanes onto its last one: by 384, 256 and 128 bits;
// the last lane stays as it is (and is taken apart).
const Lanes512 WideToLast = {0x3db1ecdc, 0x174359406, 0xf1da05aa, 0x15a546366, 0x1751997d0, 0xccaa009e, 0, 0};

#define QRX_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul")))

QRX_WIDE_TARGET inline Lanes512 Load512(const uint8_t* p) {
  Lanes512 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

#if defined(__clang__)
#define QRX_CLMUL512(a, b, which) __builtin_ia32_pclmulqdq512((a), (b), (which))
#else
#define QRX_CLMUL512(a, b, which) __builtin_ia32_vpclmulqdq_v8di((a), (b), (which))
#endif

QRX_WIDE_TARGET inline Lanes512 FoldWide(Lanes512 x, Lanes512 by) {
  return QRX_CLMUL512(x, by, 0x00) ^ QRX_CLMUL512(x, by, 0x11);
}

#undef QRX_CLMUL512

// The 128 bits folded last moved on by the run's last `t` bytes (1..15),
// which end at `end`, 16 or more bytes into the run: the lane as it stands
// after them is its own last 16 - t bytes followed by them, and its first
// t bytes, which it moves out, are folded on by 128 bits onto that, as a
// step of 16 bytes folds the lane before it. The t bytes come from the 16
// that end at `end`, loaded again; the moves are byte shuffles (a byte
// whose index has its top bit set becomes 0).
QRX_WIDE_TARGET inline Lanes64 FoldTail(Lanes64 one, const uint8_t* end, size_t t) {
  typedef char Bytes16 __attribute__((vector_size(16)));
  const Bytes16 at = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const Bytes16 down = at + char(t);  // byte i takes byte i + t, none past the lane
  const Bytes16 kept = __builtin_ia32_pshufb128(Bytes16(one), down | ((down > 15) & char(0x80)));
  const Bytes16 movedOut = __builtin_ia32_pshufb128(Bytes16(one), at - char(16 - t));  // to the lane's end
  const Bytes16 next = kept | (Bytes16(Load128(end - 16)) & (at >= char(16 - t)));
  const Lanes64 out = Lanes64(movedOut);
  return QRX_CLMUL(out, Fold128, 0x00) ^ QRX_CLMUL(out, Fold128, 0x11) ^ Lanes64(next);
}

// The register after all `length` bytes; length >= 64.
QRX_WIDE_TARGET uint32_t FoldCarrylessWide(const uint8_t* p, size_t length, uint32_t crc) {
  const Lanes512 start = Lanes512(Words512{crc});
  Lanes512 x;
  if (length >= 256) {
    // Four registers apart, each on its own chain, so that the products of
    // one step overlap.
    Lanes512 x0 = Load512(p) ^ start, x1 = Load512(p + 64), x2 = Load512(p + 128), x3 = Load512(p + 192);
    for (p += 256, length -= 256; length >= 256; p += 256, length -= 256) {
      x0 = FoldWide(x0, Wide2048) ^ Load512(p);
      x1 = FoldWide(x1, Wide2048) ^ Load512(p + 64);
      x2 = FoldWide(x2, Wide2048) ^ Load512(p + 128);
      x3 = FoldWide(x3, Wide2048) ^ Load512(p + 192);
    }
    x = FoldWide(x0, Wide1536) ^ FoldWide(x1, Wide1024) ^ FoldWide(x2, Wide512) ^ x3;
  } else {
    x = Load512(p) ^ start;
    p += 64;
    length -= 64;
  }
  for (; length >= 64; p += 64, length -= 64) x = FoldWide(x, Wide512) ^ Load512(p);
  const Lanes512 y = FoldWide(x, WideToLast);
  Lanes64 one = {y[0] ^ y[2] ^ y[4] ^ x[6], y[1] ^ y[3] ^ y[5] ^ x[7]};
  for (; length >= 16; p += 16, length -= 16)
    one = QRX_CLMUL(one, Fold128, 0x00) ^ QRX_CLMUL(one, Fold128, 0x11) ^ Load128(p);
  if (length > 0) one = FoldTail(one, p + length, length);
  return Reduce128(one);
}

#undef QRX_WIDE_TARGET

#endif

#undef QRX_CLMUL

bool HasCarryless() {
  static int known = -1;
  if (known < 0) {
    uint32_t a = 1, b, c = 0, d;
    __asm__("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
    known = (c >> 1) & 1;  // PCLMULQDQ
  }
  return known;
}
#endif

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

#if defined(QRX_WIDE_CRC)
bool CrcRunsAreWide() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
#else
  return false;
#endif
}
#endif

uint32_t UpdateCrcRun(const uint8_t* p, size_t length, uint32_t crc) {
#if defined(QRX_WIDE_CRC)
  // The decoder's slow groups hand over an item at a time, most of them a
  // single byte: folded here, not through the sliced loop's call and its
  // look at whether its tables are made.
  if (length < 8) {
    while (length--) crc = UpdateCrc(*p++, crc);
    return crc;
  }
#endif
#if defined(__x86_64__)
#if defined(QRX_WIDE_CRC)
  if (length >= 64 && CrcRunsAreWide()) return FoldCarrylessWide(p, length, crc);
#endif
  if (length >= 64 && HasCarryless()) {
    crc = FoldCarryless(p, length, crc);
    p += length & ~size_t(15);
    length &= 15;
  }
#endif
  return UpdateCrcSliced(p, length, crc);
}

uint32_t UpdateCrcSliced(const uint8_t* p, size_t length, uint32_t crc) {
  if (length >= 8) {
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
