// The text of an entry's name. A name is bytes, made either on a system
// that writes UTF-8 or on DOS, in code page 437; nothing in the directory
// says which. One rule tells them apart, the same for the screen, for the
// name created on disk and for the archiver:
//
//   A name is UTF-8 when it is well-formed UTF-8 (no overlong forms, no
//   surrogates, nothing above U+10FFFF) and every non-ASCII character in it
//   is assigned and printable in one or two cells: no marks (combining or
//   spacing), no controls, format characters (zero-width, bidi), private
//   use, noncharacters, line or paragraph separators, no Hangul fillers or
//   conjoining vowels and finals. Every other name is CP437.
//
// An all-ASCII name is both, and is shown and created as it is. Which
// non-ASCII characters count is the table's (name_table.cpp), made from one
// version of Unicode for a stated range of planes; a character outside them
// makes the name CP437.
//
// Freestanding: the stub's core and the archiver both take it.
#ifndef QRX_FORMAT_NAME_TEXT_H
#define QRX_FORMAT_NAME_TEXT_H

#include <stdint.h>

// The cells a character takes on the screen: 2 for East Asian Wide and
// Fullwidth characters, 1 for the others the rule accepts (every ASCII
// character among them: the screen shows a control byte as its CP437
// pictograph), 0 for a code point the rule refuses.
uint8_t CharWidth(uint32_t codePoint);

// One character of a UTF-8 name.
struct NameChar {
  uint8_t Bytes;  // 1 to 4; 0: no character the rule accepts starts here
  uint8_t Width;  // 1 or 2 cells
  uint32_t CodePoint;
};

// The character at the start of `text`, which has `length` (at least 1)
// bytes left of the name. All fields are 0 when those bytes do not begin a
// well-formed UTF-8 character within `length`, or begin one the rule
// refuses.
NameChar NameCharAt(const uint8_t* text, uint32_t length);

// The rule: true for a UTF-8 name (and for an all-ASCII one), false for a
// CP437 name.
bool NameIsUtf8(const uint8_t* name, uint32_t length);

// The UTF-8 form of a CP437 name, for the name created on disk: every byte
// 0x80..0xFF becomes its CP437 character (0x82 'é', 0xE1 'ß'), ASCII stays
// as it is. Returns the UTF-8 length, or 0 when that is more than
// `outSize` bytes (or the name is empty).
uint32_t Cp437NameToUtf8(const uint8_t* name, uint32_t length, uint8_t* out, uint32_t outSize);

// The CP437 form of a name, for files that hold CP437 names (DOS): a CP437
// name as it is, a UTF-8 one as the CP437 bytes of its characters (é
// becomes 0x82). Returns the length, never more than `length` (so `out`
// needs `length` bytes), or 0 when a character of a UTF-8 name has no
// CP437 form (or the name is empty).
uint32_t NameToCp437(const uint8_t* name, uint32_t length, uint8_t* out);

// The UTF-8 form of one code point (at most U+10FFFF), 1 to 4 bytes into
// `out`; returns their count.
uint8_t Utf8Encode(uint32_t codePoint, uint8_t* out);

// The CP437 byte of a character typed on a UTF-8 keyboard: ASCII as itself,
// a character of CP437's upper half as its byte 0x80..0xFF, every other
// code point 0 (none; the caller drops the key). The pictographs of the
// control bytes are none, so that no typed symbol becomes a control key.
uint8_t Utf8KeyToCp437(uint32_t codePoint);

#endif
