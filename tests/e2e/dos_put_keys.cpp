// PUTKEYS.EXE: puts keys into the BIOS keyboard buffer (INT 16h 05h) for
// the DOS program that runs next, and ends with exit code 250, a marker
// the next program's own code replaces once it has run.
//
// The command line holds the keys as words of four hex digits, the scan
// code first, separated by blanks ("1C0D 2E03": Enter, Ctrl-C). The buffer
// holds 15 keys; a key it cannot take ends the program with exit code 1.
// A word of two hex digits after '=' ("=1E") first blanks the screen (80
// x 25, B800h or B000h in the monochrome mode 7) in that attribute, as a
// shell in colour leaves it.
#include "platform/dos/dos_body.h"

namespace {

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = uint8_t(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

[[noreturn]] void Exit(uint8_t code) {
  DosRegs r = {uint16_t(0x4C00 | code), 0, 0, 0, 0, 0, 0};
  DosInterrupt(0x21, &r);
  __builtin_unreachable();
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
  // The command line, in the program segment prefix at 80h: its length,
  // then its bytes (the address is hidden from the compiler, which takes
  // small constant addresses for null pointers).
  uintptr_t tail = 0x80;
  __asm__("" : "+r"(tail));
  const uint8_t length = *reinterpret_cast<const uint8_t*>(tail);
  const uint8_t* line = reinterpret_cast<const uint8_t*>(tail + 1);
  uint16_t word = 0;
  int digits = 0;
  for (int i = 0; i <= length; ++i) {
    if (i + 2 < length && line[i] == '=') {
      const uint16_t blank = uint16_t((HexDigit(line[i + 1]) << 4 | HexDigit(line[i + 2])) << 8 | ' ');
      DosRegs mode = {0x0F00, 0, 0, 0, 0, 0, 0};
      DosInterrupt(0x10, &mode);
      const uint16_t video = (mode.Ax & 0xFF) == 7 ? 0xB000 : 0xB800;
      for (uint16_t at = 0; at < 4000; at += 2) FarPokeWord(video, at, blank);
      i += 2;
      continue;
    }
    const int d = i < length ? HexDigit(line[i]) : -1;
    if (d >= 0) {
      word = uint16_t(word << 4 | d);
      ++digits;
      continue;
    }
    if (digits == 4) {
      DosRegs r = {0x0500, 0, word, 0, 0, 0, 0};
      DosInterrupt(0x16, &r);
      if ((r.Ax & 0xFF) != 0) Exit(1);  // the buffer is full
    }
    word = 0;
    digits = 0;
  }
  Exit(250);
}
