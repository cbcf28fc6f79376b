// SAVESCR.EXE FILE: writes the text screen as it stands (80 x 25 cells of
// character and attribute from B800:0000, or B000:0000 in the monochrome
// mode 7: 4000 bytes), the cursor's column
// and row (from 0, INT 10h 03h), and the interrupt vectors 1Bh, 23h and 24h
// (offset and segment each, as the vector table holds them) to FILE. Exit
// code 0, or 1 when the file cannot be written.
#include "platform/dos/dos_body.h"

namespace {

uint8_t g_image[4014];
char g_name[128];

[[noreturn]] void Exit(uint8_t code) {
  DosRegs r = {uint16_t(0x4C00 | code), 0, 0, 0, 0, 0, 0};
  DosInterrupt(0x21, &r);
  __builtin_unreachable();
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
  // The command line, in the program segment prefix at 80h (the address
  // hidden from the compiler, which takes it for a null pointer's).
  uintptr_t tail = 0x80;
  __asm__("" : "+r"(tail));
  const uint8_t length = *reinterpret_cast<const uint8_t*>(tail);
  const char* line = reinterpret_cast<const char*>(tail + 1);
  unsigned n = 0;
  for (unsigned i = 0; i < length && n + 1 < sizeof g_name; ++i)
    if (line[i] != ' ' && line[i] != '\r') g_name[n++] = line[i];
  DosRegs mode = {0x0F00, 0, 0, 0, 0, 0, 0};
  DosInterrupt(0x10, &mode);
  const uint16_t video = (mode.Ax & 0xFF) == 7 ? 0xB000 : 0xB800;
  for (uint16_t i = 0; i < 4000; i += 2) {
    const uint16_t cell = FarPeekWord(video, i);
    g_image[i] = uint8_t(cell);
    g_image[i + 1] = uint8_t(cell >> 8);
  }
  DosRegs r = {0x0300, 0, 0, 0, 0, 0, 0};
  DosInterrupt(0x10, &r);
  g_image[4000] = uint8_t(r.Dx);
  g_image[4001] = uint8_t(r.Dx >> 8);
  const uint8_t vectors[] = {0x1B, 0x23, 0x24};
  for (unsigned i = 0; i < sizeof vectors; ++i)
    for (unsigned j = 0; j < 4; ++j) g_image[4002 + 4 * i + j] = FarPeek(0, uint16_t(vectors[i] * 4 + j));
  r = {0x3C00, 0, 0, Near(g_name), 0, 0, 0};
  DosInterrupt(0x21, &r);
  if ((r.Flags & 1) != 0) Exit(1);
  const uint16_t handle = r.Ax;
  r = {0x4000, handle, sizeof g_image, Near(g_image), 0, 0, 0};
  DosInterrupt(0x21, &r);
  const bool written = (r.Flags & 1) == 0 && r.Ax == sizeof g_image;
  r = {0x3E00, handle, 0, 0, 0, 0, 0};
  DosInterrupt(0x21, &r);
  Exit(written ? 0 : 1);
}
