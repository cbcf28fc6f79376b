#include "platform/portable/key_decoder.h"

#include "format/name_text.h"

namespace {

enum : uint8_t {
  Ground = 0,    // between keys
  AfterEsc = 1,  // an ESC, nothing yet behind it
  CsiStart = 2,  // ESC [ and nothing more
  Csi = 3,       // inside ESC [ ...
  Ss3 = 4,       // inside ESC O ...
  LinuxFn = 5,   // ESC [ [ : the Linux console's F1..F5 follow
  Utf8 = 6,      // inside a UTF-8 character
};

enum : uint8_t {
  ScanF1 = 0x3B, ScanF7 = 0x41, ScanF11 = 0x85, ScanF12 = 0x86,
  ScanHome = 0x47, ScanUp = 0x48, ScanPgUp = 0x49, ScanLeft = 0x4B, ScanRight = 0x4D,
  ScanEnd = 0x4F, ScanDown = 0x50, ScanPgDn = 0x51, ScanIns = 0x52, ScanDel = 0x53,
  ScanShiftTab = 0x0F,
};

// CSI n ~ (and rxvt's n $, n ^, n @): the key by its number n.
const uint8_t TildeKeys[25] = {
    0,        ScanHome, ScanIns,    ScanDel,    ScanEnd,    ScanPgUp,   ScanPgDn,
    ScanHome, ScanEnd,  0,          0,          ScanF1,     ScanF1 + 1, ScanF1 + 2,
    ScanF1 + 3, ScanF1 + 4, 0,      ScanF1 + 5, ScanF7,     ScanF1 + 7, ScanF1 + 8,
    ScanF1 + 9, 0,      ScanF11,    ScanF12,
};

// Alt with a letter: the PC scan code of the letter's key, a to z.
const uint8_t AltLetterKeys[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

void Push(KeyDecoder* d, uint8_t key) {
  if (d->Count >= KeyQueueSize) return;
  d->Keys[(d->Head + d->Count) % KeyQueueSize] = key;
  ++d->Count;
}

void PushExtended(KeyDecoder* d, uint8_t scan) {
  Push(d, 0);
  Push(d, scan);
}

void BeginSequence(KeyDecoder* d, uint8_t state) {
  d->State = state;
  d->ParamCount = 0;
  d->Odd = 0;
  for (int i = 0; i < KeyParamsMax; ++i) d->Params[i] = 0;
}

// The key of a final letter: cursor keys, Home, End, F1..F4 (the forms
// without a number), Shift-Tab. 0 for none.
uint8_t LetterKey(uint8_t final, bool csi) {
  switch (final) {
    case 'A': return ScanUp;
    case 'B': return ScanDown;
    case 'C': return ScanRight;
    case 'D': return ScanLeft;
    case 'F': return ScanEnd;
    case 'H': return ScanHome;
    case 'P': case 'Q': case 'R': case 'S': return uint8_t(ScanF1 + (final - 'P'));
    case 'Z': return csi ? ScanShiftTab : 0;
    default: return 0;
  }
}

// A complete sequence ended by `final`.
void Finish(KeyDecoder* d, uint8_t final) {
  const bool csi = d->State == Csi;
  d->State = Ground;
  if (d->Odd) return;
  const unsigned first = d->ParamCount ? d->Params[0] : 0;
  if (csi && final == 'R' && d->ExpectReport && d->ParamCount == 2) {
    d->ExpectReport = 0;
    d->HaveReport = 1;
    d->ReportRow = d->Params[0];
    d->ReportColumn = d->Params[1];
    return;
  }
  uint8_t scan = 0;
  if (csi && (final == '~' || final == '$' || final == '^' || final == '@')) {
    if (first < sizeof TildeKeys) scan = TildeKeys[first];
  } else if (!csi || first <= 1) {
    // CSI A, CSI 1;5A; SS3 keeps modifiers in any parameter.
    scan = LetterKey(final, csi);
  }
  if (scan) PushExtended(d, scan);
}

uint8_t AltKey(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return AltLetterKeys[byte - 'a'];
  if (byte >= 'A' && byte <= 'Z') return AltLetterKeys[byte - 'A'];
  if (byte >= '1' && byte <= '9') return uint8_t(0x78 + (byte - '1'));
  if (byte == '0') return 0x81;
  return 0;
}

bool IsControl(uint8_t byte) { return byte < 0x20 || byte >= 0x7F; }

// A byte 0x80..0xFF between keys: the lead byte of a UTF-8 character
// begins one; any other (a continuation byte, C0, C1, F5..FF) is dropped.
void BeginUtf8(KeyDecoder* d, uint8_t b) {
  const uint8_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (length == 0) return;
  d->State = Utf8;
  d->Utf8Length = length;
  d->Utf8Left = uint8_t(length - 1);
  d->Utf8Code = b & (0x7Fu >> length);
}

// The character is complete: one key, or none for an overlong form, a
// surrogate, a code point past U+10FFFF or one CP437 does not have.
void FinishUtf8(KeyDecoder* d) {
  d->State = Ground;
  static const uint32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
  const uint32_t c = d->Utf8Code;
  if (c < Least[d->Utf8Length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
  if (const uint8_t key = Utf8KeyToCp437(c)) Push(d, key);
}

}  // namespace

void KeyDecoderReset(KeyDecoder* d) {
  BeginSequence(d, Ground);
  d->ExpectReport = 0;
  d->HaveReport = 0;
  d->ReportRow = d->ReportColumn = 0;
  d->Utf8Left = d->Utf8Length = 0;
  d->Utf8Code = 0;
  d->Head = d->Count = 0;
}

void KeyDecoderFeed(KeyDecoder* d, uint8_t b) {
  switch (d->State) {
    case Ground:
      if (b == 0x1B)
        d->State = AfterEsc;
      else if (b >= 0x80)
        BeginUtf8(d, b);
      else
        Push(d, b);
      return;

    case Utf8:
      if ((b & 0xC0) != 0x80) {  // cut short: the character is dropped, the byte counts by itself
        d->State = Ground;
        return KeyDecoderFeed(d, b);
      }
      d->Utf8Code = d->Utf8Code << 6 | (b & 0x3Fu);
      if (--d->Utf8Left == 0) FinishUtf8(d);
      return;

    case AfterEsc:
      if (b == '[') return BeginSequence(d, CsiStart);
      if (b == 'O') return BeginSequence(d, Ss3);
      if (b == 0x1B) return Push(d, 27);  // that ESC stood alone; a new one begins
      d->State = Ground;
      if (IsControl(b)) {
        Push(d, 27);
        return KeyDecoderFeed(d, b);
      }
      // ESC and a printable byte at once: Alt with that key.
      if (uint8_t scan = AltKey(b)) PushExtended(d, scan);
      return;

    case LinuxFn:
      d->State = Ground;
      if (b >= 'A' && b <= 'E') return PushExtended(d, uint8_t(ScanF1 + (b - 'A')));
      if (IsControl(b)) KeyDecoderFeed(d, b);
      return;

    case CsiStart:
      if (b == '[') return BeginSequence(d, LinuxFn);
      d->State = Csi;
      [[fallthrough]];
    case Csi:
    case Ss3:
      if (b >= '0' && b <= '9') {
        if (d->ParamCount == 0) d->ParamCount = 1;
        if (d->ParamCount <= KeyParamsMax) {
          uint16_t& p = d->Params[d->ParamCount - 1];
          p = p > 999 ? 9999 : uint16_t(p * 10 + (b - '0'));
        }
        return;
      }
      if (b == ';' || b == ':') {
        if (d->ParamCount == 0) d->ParamCount = 1;
        if (d->ParamCount < 255) ++d->ParamCount;
        return;
      }
      if ((b >= 0x40 && b <= 0x7E) || (b == '$' && d->State == Csi)) return Finish(d, b);
      if (b >= 0x20 && b <= 0x3F) {  // private markers, intermediates
        d->Odd = 1;
        return;
      }
      // A control byte breaks the sequence off; the byte counts by itself.
      d->State = Ground;
      return KeyDecoderFeed(d, b);
  }
}

void KeyDecoderTimeout(KeyDecoder* d) {
  if (d->State == AfterEsc) Push(d, 27);
  d->State = Ground;
}

bool KeyDecoderInSequence(const KeyDecoder* d) { return d->State != Ground; }

bool KeyDecoderNext(KeyDecoder* d, uint8_t* key) {
  if (d->Count == 0) return false;
  *key = d->Keys[d->Head];
  d->Head = uint8_t((d->Head + 1) % KeyQueueSize);
  --d->Count;
  return true;
}

int KeyDecoderRoom(const KeyDecoder* d) { return KeyQueueSize - d->Count; }

void KeyDecoderExpectReport(KeyDecoder* d) {
  d->ExpectReport = 1;
  d->HaveReport = 0;
}

bool KeyDecoderTakeReport(KeyDecoder* d, int* row, int* column) {
  if (!d->HaveReport) return false;
  d->HaveReport = 0;
  *row = d->ReportRow;
  *column = d->ReportColumn;
  return true;
}
