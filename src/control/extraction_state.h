// The one record of working state that start-up, the decoder, the entry
// lifecycle and the byte I/O share. There is one instance, State, which
// lives for the whole run; every part reads and writes its fields directly.
#ifndef QRX_CONTROL_EXTRACTION_STATE_H
#define QRX_CONTROL_EXTRACTION_STATE_H

#include <stdint.h>

#include "format/stream.h"
#include "platform/platform.h"
#include "platform/portable/text_file.h"

enum : int16_t { BlockSize = 1000 };
enum : int32_t {
  // Room behind InBuf and Window for the decoder's 48-byte moves, which
  // may reach past the bytes they are for; never part of the data.
  CopySlack = 48,
};

// A length-prefixed string of up to 255 bytes. Chars[Length] is kept 0 so
// that the text can be handed to the file services as it is.
struct ShortString {
  uint8_t Length;
  char Chars[256];
};

struct ExtractionState {
  // The current entry, loaded together from one record of the list file.
  uint16_t EntryCount;
  int32_t EntryIndex;      // 1-based; EntryCount + 1 once the last is finished
  ShortString EntryName;   // as stored, and as shown
  // The name the entry is created under: EntryName when it is a UTF-8
  // name, else its CP437 bytes in UTF-8; Length 0 when that form would be
  // longer than 255 bytes (the entry is refused).
  ShortString DiskName;
  // In an archive of the second version (TreeArchive), DiskName's folder
  // part, "" for a name without '/', and where its last component starts.
  ShortString DiskFolder;
  uint8_t DiskBaseAt;
  bool EntryIsFolder;      // a folder entry of the second version: made, not written
  int32_t EntrySize;
  uint32_t EntryCrc;
  uint32_t EntryTime;      // packed DOS date (high word) and time (low word)
  uint16_t EntryAttr;

  // Counters and verdicts.
  int32_t EntryDone;       // bytes produced for the current entry
  uint32_t CrcAcc;         // running CRC-32 register, not yet complemented
  uint16_t ErrorCount;     // entries that failed: damaged, cut short, or not put in place
  uint16_t RefusedCount;   // entries whose names were refused, damaged or not
  bool EntryRefused;       // the current entry's name is refused: judged, never written

  // The container's version: false the first (names in the current folder
  // only), true the second (paths, folders, the executable bit).
  bool TreeArchive;

  // The user's answers.
  uint8_t KeyChar;
  bool SkipEntry;          // decode and judge the entry, write nothing
  bool OverwriteAll;       // Always yes was given once

  // Files.
  PlatformFile ArchiveFile;  // the extractor's own executable
  TextFile ListFile;         // the entry list file
  PlatformFile OutFile;      // the current entry's output, under a temporary name

  // Block buffers.
  uint8_t InBuf[int32_t(BlockSize) + CopySlack];
  int16_t InPos;           // bytes of InBuf handed out; 0: no block read yet
  bool StreamEnded;        // a block read of the stream got nothing: no byte is left
  uint8_t OutBuf[BlockSize];
  int16_t OutFill;         // bytes held in OutBuf

  // The decoder's window. Position i of the window (0 .. 10003, filling
  // downward from WindowPos 10000) is kept at Window[10003 - i]: mirrored,
  // so that produced bytes lie in Window in production order and matches,
  // compaction and the CRC work on forward runs. WindowAt() reads a
  // position by its own number.
  uint8_t Window[WindowSize + CopySlack];
  int32_t WindowPos;
  uint8_t MinMatch;        // 2 (format/stream.h): added to every match length code
  uint8_t ExtraLength;     // the stream's parameter byte
};

extern ExtractionState State;

// Program start: every field zeroed, MinMatch 2 and ExtraLength 20 as the
// program image holds them.
void ResetState();

inline uint8_t& WindowAt(int32_t position) { return State.Window[WindowSize - 1 - position]; }

#endif
