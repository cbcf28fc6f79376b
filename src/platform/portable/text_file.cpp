#include "platform/portable/text_file.h"

namespace {

enum : uint8_t { LineMax = 255, Cr = 13, Lf = 10 };

// The next byte of an input file, or -1 at its end; the buffer is refilled
// from the file when it has been used up.
int NextByte(TextFile* f, int* error) {
  if (f->Pos >= f->Fill) {
    if (f->AtEnd) return -1;
    uint16_t got = 0;
    *error = FileRead(&f->File, f->Buffer, TextBufferSize, &got);
    if (*error != ErrNone) return -1;
    f->Pos = 0;
    f->Fill = got;
    if (got == 0) {
      f->AtEnd = 1;
      return -1;
    }
  }
  return f->Buffer[f->Pos++];
}

int CheckInput(const TextFile* f) {
  if (f->Mode == TextInput) return ErrNone;
  return f->Mode == TextClosed ? ErrFileNotOpen : ErrFileNotOpenForInput;
}

int SkipRestOfLine(TextFile* f) {
  int error = ErrNone;
  for (int c; (c = NextByte(f, &error)) >= 0;)
    if (c == Lf) break;
  return error;
}

int Flush(TextFile* f) {
  if (f->Pos == 0) return ErrNone;
  const uint16_t held = f->Pos;
  f->Pos = 0;
  return FileWrite(&f->File, f->Buffer, held);
}

void Begin(TextFile* f, uint8_t mode) {
  f->Mode = mode;
  f->AtEnd = 0;
  f->Pos = 0;
  f->Fill = 0;
}

int Open(TextFile* f, uint8_t mode) {
  if (f->Name == nullptr) return ErrFileNotAssigned;
  int error = TextClose(f);
  if (error != ErrNone) return error;
  error = mode == TextInput ? FileOpenRead(&f->File, f->Name) : FileCreate(&f->File, f->Name);
  if (error != ErrNone) return error;
  Begin(f, mode);
  return ErrNone;
}

// Blanks, tabs and line ends, an optional sign and the digits behind it,
// then the rest of the line. A magnitude beyond the limit for its sign is
// refused.
int ReadNumber(TextFile* f, uint32_t positiveLimit, uint32_t negativeLimit, bool* negative,
               uint32_t* magnitude) {
  int error = CheckInput(f);
  if (error != ErrNone) return error;
  int c;
  do c = NextByte(f, &error);
  while (c == ' ' || c == '\t' || c == Cr || c == Lf);
  *negative = c == '-';
  if (c == '-' || c == '+') c = NextByte(f, &error);
  uint64_t value = 0;
  bool anyDigit = false;
  for (; c >= '0' && c <= '9'; c = NextByte(f, &error)) {
    anyDigit = true;
    if (value <= 0xFFFFFFFFu) value = value * 10 + uint32_t(c - '0');
  }
  if (error == ErrNone && c >= 0 && c != Lf) error = SkipRestOfLine(f);
  if (error != ErrNone) return error;
  const uint32_t limit = *negative ? negativeLimit : positiveLimit;
  if (!anyDigit || value > limit) return ErrInvalidNumericFormat;
  *magnitude = uint32_t(value);
  return ErrNone;
}

uint8_t FormatDigits(uint32_t value, char* out) {
  char digits[10];
  uint8_t n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint8_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

}  // namespace

void TextAssign(TextFile* f, const char* name) {
  f->File.Handle = -1;
  f->File.Open = 0;
  f->File.TempName[0] = 0;
  f->Name = name;
  f->Mode = TextClosed;
  f->AtEnd = 0;
  f->Pos = 0;
  f->Fill = 0;
}

int TextRewrite(TextFile* f) { return Open(f, TextOutput); }

int TextReset(TextFile* f) {
  if (f->Mode != TextOutput) return Open(f, TextInput);
  int error = Flush(f);
  if (error == ErrNone) error = FileSeek(&f->File, 0);
  if (error != ErrNone) return error;
  Begin(f, TextInput);
  return ErrNone;
}

int TextWriteLine(TextFile* f, const uint8_t* text, uint16_t length) {
  if (f->Mode != TextOutput) return f->Mode == TextClosed ? ErrFileNotOpen : ErrFileNotOpenForOutput;
  static const uint8_t LineEnd[2] = {Cr, Lf};
  for (int part = 0; part < 2; ++part) {
    const uint8_t* bytes = part == 0 ? text : LineEnd;
    uint32_t left = part == 0 ? length : 2;
    while (left > 0) {
      if (f->Pos == TextBufferSize) {
        const int error = Flush(f);
        if (error != ErrNone) return error;
      }
      uint32_t n = TextBufferSize - f->Pos;
      if (n > left) n = left;
      __builtin_memcpy(f->Buffer + f->Pos, bytes, n);
      f->Pos = uint16_t(f->Pos + n);
      bytes += n;
      left -= n;
    }
  }
  return ErrNone;
}

int TextReadLine(TextFile* f, uint8_t* text, uint8_t* length) {
  *length = 0;
  int error = CheckInput(f);
  if (error != ErrNone) return error;
  // `seen` counts every byte of the line, kept or not, so that a CR right
  // before the LF is dropped even where the line is cut at 255 bytes.
  uint32_t seen = 0;
#if !defined(__OPTIMIZE_SIZE__)
  // Where the build is for speed (the archiver's, which reads a line of
  // every entry's record back), a line whose end is in the buffer is found
  // there at once and taken in one copy: the same bytes, length and
  // position as byte by byte below.
  if (f->Pos < f->Fill) {
    const uint8_t* const from = f->Buffer + f->Pos;
    const void* const end = __builtin_memchr(from, Lf, f->Fill - f->Pos);
    if (end != nullptr) {
      seen = uint32_t(static_cast<const uint8_t*>(end) - from);
      __builtin_memcpy(text, from, seen < LineMax ? seen : uint32_t(LineMax));
      f->Pos = uint16_t(f->Pos + seen + 1);
      if (seen > 0 && from[seen - 1] == Cr) --seen;
      *length = uint8_t(seen < LineMax ? seen : uint32_t(LineMax));
      return ErrNone;
    }
  }
#endif
  bool lastWasCr = false;
  int c;
  while ((c = NextByte(f, &error)) >= 0 && c != Lf) {
    if (seen < LineMax) text[seen] = uint8_t(c);
    ++seen;
    lastWasCr = c == Cr;
  }
  if (error != ErrNone) return error;
  if (c == Lf && lastWasCr) --seen;
  *length = uint8_t(seen < LineMax ? seen : uint32_t(LineMax));
  return ErrNone;
}

int TextReadInt(TextFile* f, int32_t* value) {
  bool negative = false;
  uint32_t magnitude = 0;
  const int error = ReadNumber(f, 0x7FFFFFFFu, 0x80000000u, &negative, &magnitude);
  if (error == ErrNone) *value = int32_t(negative ? 0u - magnitude : magnitude);
  return error;
}

int TextReadUInt(TextFile* f, uint32_t* value) {
  bool negative = false;
  uint32_t magnitude = 0;
  const int error = ReadNumber(f, 0xFFFFFFFFu, 0, &negative, &magnitude);
  if (error != ErrNone) return error;
  if (negative) return ErrInvalidNumericFormat;
  *value = magnitude;
  return ErrNone;
}

int TextClose(TextFile* f) {
  if (f->Mode == TextClosed) return ErrNone;
  const int flushError = f->Mode == TextOutput ? Flush(f) : ErrNone;
  f->Mode = TextClosed;
  const int closeError = FileClose(&f->File);
  return flushError != ErrNone ? flushError : closeError;
}

uint8_t FormatInt32(int32_t value, char* out) {
  if (value >= 0) return FormatDigits(uint32_t(value), out);
  out[0] = '-';
  return uint8_t(1 + FormatDigits(0u - uint32_t(value), out + 1));
}

uint8_t FormatUInt32(uint32_t value, char* out) { return FormatDigits(value, out); }
