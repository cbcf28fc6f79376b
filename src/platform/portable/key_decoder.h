// Turns the bytes a terminal sends for the keyboard into PC keys: an ASCII
// byte is its own key, a cursor or function key (the xterm/VT forms CSI and
// SS3, with or without modifier parameters, and the Linux console's F1..F5)
// becomes 0 followed by its PC scan code, and Alt with a letter or digit
// (ESC and the byte) becomes 0 followed by the Alt scan code. Sequences it
// does not know are dropped whole.
//
// A lone ESC cannot be told from the start of a sequence by its byte alone:
// the caller waits a short time when KeyDecoderInSequence says a sequence
// has begun, and calls KeyDecoderTimeout when nothing more arrived. A lone
// ESC then gives key 27; a sequence cut short is dropped.
//
// The decoder can also pick out one cursor position report (CSI row;col R)
// that the caller asked the terminal for, keeping every other byte as keys.
//
// Portable and free of any system call.
#ifndef QRX_PLATFORM_PORTABLE_KEY_DECODER_H
#define QRX_PLATFORM_PORTABLE_KEY_DECODER_H

#include <stdint.h>

enum : uint8_t {
  KeyQueueSize = 32,  // keys decoded but not yet taken
  KeyParamsMax = 4,   // numeric parameters kept of one sequence
};

struct KeyDecoder {
  uint8_t State;           // where in a sequence the decoder stands
  uint8_t ParamCount;      // parameters begun (0: none seen)
  uint8_t Odd;             // a private marker or intermediate byte was seen
  uint8_t ExpectReport;    // a cursor position report is awaited
  uint8_t HaveReport;      // ... and has arrived
  uint8_t Utf8Left;        // continuation bytes still to come of a UTF-8 character
  uint8_t Utf8Length;      // the bytes of that character
  uint32_t Utf8Code;       // its bits so far
  uint16_t Params[KeyParamsMax];
  uint16_t ReportRow, ReportColumn;
  uint8_t Head, Count;     // the key queue
  uint8_t Keys[KeyQueueSize];
};

void KeyDecoderReset(KeyDecoder* decoder);

// One byte from the terminal. A byte yields at most two keys: feed only
// while KeyDecoderRoom is 2 or more, or keys are lost.
void KeyDecoderFeed(KeyDecoder* decoder, uint8_t byte);

// No byte followed within the short wait: a lone ESC becomes key 27, a
// sequence cut short is dropped.
void KeyDecoderTimeout(KeyDecoder* decoder);

// True when the bytes fed so far end inside a sequence (or after an ESC).
bool KeyDecoderInSequence(const KeyDecoder* decoder);

// Takes the next key; false when none is waiting.
bool KeyDecoderNext(KeyDecoder* decoder, uint8_t* key);

int KeyDecoderRoom(const KeyDecoder* decoder);

// The next CSI row;col R is a cursor position report, not a key.
void KeyDecoderExpectReport(KeyDecoder* decoder);

// The report, once it has arrived; false before.
bool KeyDecoderTakeReport(KeyDecoder* decoder, int* row, int* column);

#endif
