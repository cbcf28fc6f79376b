// The data behind CharWidth (name_text.h), generated into name_table.cpp by
// scripts/make_name_table.py, which says how the streams are coded.
//
// Freestanding: the stub's core and the archiver both take it.
#ifndef QRX_FORMAT_NAME_TABLE_H
#define QRX_FORMAT_NAME_TABLE_H

#include <stdint.h>

// The order of the Exp-Golomb codes of the run lengths (name_text.cpp).
constexpr uint32_t NameRunOrder = 2;

// Every code point from here on is refused; the streams cover 0x80 up to it.
extern const uint32_t NameTableEnd;

// Runs of refused (state 0) and accepted (state 1) code points from 0x80.
extern const uint8_t NameAcceptedRuns[];

// Runs of width 1 (state 0) and width 2 (state 1) from 0x80; only the
// accepted code points' states are meaningful.
extern const uint8_t NameWideRuns[];

#endif
