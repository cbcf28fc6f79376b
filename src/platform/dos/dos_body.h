// What the parts of the DOS body of the platform share among themselves
// (not part of the core's interface): the calls of DOS and the BIOS, the
// memory outside the program's segment, and the ends of the run.
#ifndef QRX_PLATFORM_DOS_DOS_BODY_H
#define QRX_PLATFORM_DOS_DOS_BODY_H

#include <stdint.h>

// The registers of one software interrupt, in and out; Flags as the
// interrupt left them (bit 0 the carry: DOS's sign of failure).
struct DosRegs {
  uint16_t Ax, Bx, Cx, Dx, Si, Di;
  uint16_t Flags;
};

extern "C" {
// Loads the registers, raises the interrupt, stores them back (start.S).
// DS and ES are the program's segment for the call and after it. Its
// arguments are on the stack, whatever the compiler's own convention.
__attribute__((regparm(0))) void DosInterrupt(uint8_t number, DosRegs* regs);
// The handlers of start.S: Ctrl-C and Ctrl-Break set DosBreakSeen.
void DosBreakHandler();
void DosCriticalHandler();
extern volatile uint8_t DosBreakSeen;
}

// INT 21h with AH (and AL) from `ax`; the error number of platform.h, 0
// when the carry came back clear.
int DosCall(DosRegs* regs);
inline int DosCall(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, DosRegs* out = nullptr) {
  DosRegs r = {ax, bx, cx, dx, 0, 0, 0};
  const int error = DosCall(&r);
  if (out != nullptr) *out = r;
  return error;
}

// A near pointer of the program's segment as the 16-bit offset DOS takes.
inline uint16_t Near(const void* p) { return uint16_t(uintptr_t(p)); }

// Memory of another segment: the environment, the BIOS data area, the
// video memory, the interrupt vectors.
inline uint8_t FarPeek(uint16_t segment, uint16_t offset) {
  uint8_t value;
  __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(value) : "r"(segment), "r"(uint32_t(offset)));
  return value;
}
inline uint16_t FarPeekWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  __asm__ volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %w0" : "=r"(value) : "r"(segment), "r"(uint32_t(offset)));
  return value;
}
inline void FarPokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  __asm__ volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%k1)" : : "r"(segment), "r"(uint32_t(offset)), "r"(value)
                   : "memory");
}

// The stop asked for by Ctrl-C or Ctrl-Break, acted on: every console, key
// and file call of the body begins with it.
void Interrupted();
inline void CheckBreak() {
  if (DosBreakSeen) Interrupted();
}

// Puts the screen back as ConsoleInit found it: the colour found under
// the cursor on the rest of the cursor's row, the BIOS cursor where ours
// is. Once, however often it is called.
void ConsoleRestore();

// The file made by FileCreateTemp that is neither renamed nor erased yet,
// closed and removed; nothing when there is none.
void RemoveUnfinished();

// DOS's error codes as the error numbers of platform.h.
int ErrorFromDos(uint16_t code);

#endif
