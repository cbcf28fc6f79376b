// Code page 437, the character set of the screen and of every DOS name:
// every byte is shown as its glyph, so that no byte can act as a control
// code on a real terminal.
//
// Freestanding: the stub's core and the archiver both take it.
#ifndef QRX_FORMAT_CP437_H
#define QRX_FORMAT_CP437_H

#include <stdint.h>

// The Unicode code point of a byte's glyph: ASCII 0x20..0x7E as itself,
// 0x00 a blank, 0x01..0x1F and 0x7F the pictographs, 0x80..0xFF the
// letters, symbols and box-drawing characters.
uint16_t Cp437Glyph(uint8_t byte);

// The glyph in UTF-8, 1 to 3 bytes into `out`; returns their count.
uint8_t Cp437ToUtf8(uint8_t byte, uint8_t* out);

#endif
