// Checked console writes of fixed texts and numbers, for every part of the
// core: a failed write ends the run with the run-time error report.
#ifndef QRX_CONTROL_CONSOLE_TEXT_H
#define QRX_CONTROL_CONSOLE_TEXT_H

#include <stdint.h>

#include "platform/platform.h"
#include "platform/portable/text_file.h"

template <unsigned N>
inline void Say(const char (&text)[N]) {
  IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(text), N - 1));
}

inline void SayNumber(int32_t value) {
  char text[12];
  uint8_t length = FormatInt32(value, text);
  IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(text), length));
}

inline void LineEnd() { IoCheck(ConsoleLineEnd()); }

#endif
