// The standard reflected CRC-32 (polynomial 0xEDB88320, register preset to
// all ones, result complemented): the CRC of zip, gzip and PNG.
#ifndef QRX_DECODE_CRC32_H
#define QRX_DECODE_CRC32_H

#include <stddef.h>
#include <stdint.h>

extern const uint32_t CrcTable[256];

// One byte folded into the register: (crc >> 8) ^ CrcTable[(crc ^ b) & 0xFF].
inline uint32_t UpdateCrc(uint8_t b, uint32_t crc) { return (crc >> 8) ^ CrcTable[(crc ^ b) & 0xFF]; }

inline uint32_t FinishCrc(uint32_t crc) { return crc ^ 0xFFFFFFFFu; }

// Folds `length` bytes into the register, as UpdateCrc byte by byte would.
// Any length, any alignment. Long runs go 64 bytes per step by carry-less
// multiplication where the processor has it, the rest as UpdateCrcSliced.
uint32_t UpdateCrcRun(const uint8_t* bytes, size_t length, uint32_t crc);

// The same, eight bytes per step through tables, on any processor.
uint32_t UpdateCrcSliced(const uint8_t* bytes, size_t length, uint32_t crc);

#if defined(QRX_WIDE_CRC)
// Wide folding: defined for the archiver's build of the core alone (the
// qrx_core library, which the tests take too), never for a stub, whose
// size has no room for it. There UpdateCrcRun folds 256 bytes per step in
// 512-bit registers where the processor has AVX-512 carry-less
// multiplication (VPCLMULQDQ, checked at run time), down to the last bytes
// of the run (those past a multiple of 16 folded in a 128-bit lane too, not
// through the tables), and as a stub does elsewhere.
//
// Whether UpdateCrcRun folds wide on this processor.
bool CrcRunsAreWide();
#endif

// The whole CRC-32 of a byte sequence.
inline uint32_t Crc32(const uint8_t* bytes, size_t length) {
  return FinishCrc(UpdateCrcRun(bytes, length, 0xFFFFFFFFu));
}

#endif
