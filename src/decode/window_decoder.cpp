// The stream is a byte-oriented LZ77 code: a flag byte announces eight
// items (bit 7 first); a clear bit is one literal byte, a set bit a two-byte
// match code, high byte first: a 4-bit length code (0..14 for 3..17 bytes,
// 15 for ExtraLength + 18) and a 12-bit offset (0 is the newest byte).
//
// The window holds 10004 positions and fills downward from 10000. It is
// kept mirrored (see extraction_state.h): with P = 10003 - WindowPos the
// newest byte is Window[P] and the bytes produced lie in Window in the order
// they were produced. A match of Count bytes at offset O reads
// Window[P - O .. P - O + Count - 1] and stores them at Window[P + 1 ..]:
// every byte is read before any is stored, so a match longer than O + 1
// does not repeat its own output but reads what lies beyond the newest byte
// (the initial '0's, or what was left there before the last compaction).
//
// Only positions 0..10003 are ever touched: a read outside yields '0' and a
// store outside is dropped. Well-formed streams never come near those
// edges; a damaged one merely produces wrong bytes, which the entries'
// CRC-32 then reject.
//
// Speed: a flag group whose sixteen item bytes lie in the current input
// block, and that cannot reach the top of the window, is decoded straight
// from the block; the bytes it produces form one run in the window, which
// is then checksummed, written and counted in pieces cut only at entry
// boundaries. Other groups go item by item through ReadInByte.
#include "window_decoder.h"

#include "../control/extraction_state.h"
#include "../output/entry_lifecycle.h"
#include "byte_io.h"
#include "copy_run.h"
#include "crc32.h"
#include "progress.h"

namespace {

enum : int32_t {
  Top = WindowSize - 1,       // mirrored index of position 0
  CompactBelow = 1200,        // a group ending below this WindowPos is followed by a compaction
  CompactTo = 5905,           // WindowPos after a compaction
  History = 4096,             // bytes a compaction keeps
  GroupBytesMax = 1 + 8 * 2,  // flag byte and eight match codes
};

uint8_t MatchBytes[MaxMatchLength];

// Hands produced bytes to the current entry: written unless the entry is
// skipped, checksummed in every case, counted; the entry is finished the
// moment its last byte has been produced, and the rest of the run belongs
// to the next one.
void Produce(const uint8_t* bytes, int32_t length) {
  while (length > 0) {
    // Counted modulo 2^32, as a 32-bit counter counts: a size of 2^31 or
    // more (negative as a signed number) is reached after that many bytes.
    uint32_t left = uint32_t(State.EntrySize) - uint32_t(State.EntryDone);
    int32_t take = left < uint32_t(length) ? int32_t(left) : length;
    if (!State.SkipEntry) WriteOutRun(bytes, take);
    State.CrcAcc = UpdateCrcRun(bytes, uint32_t(take), State.CrcAcc);
    State.EntryDone = int32_t(uint32_t(State.EntryDone) + uint32_t(take));
    ProgressCount += take;
    bytes += take;
    length -= take;
    if (State.EntryDone == State.EntrySize) FinishEntry();
  }
}

inline uint8_t GuardedRead(int32_t index) { return index >= 0 && index <= Top ? State.Window[index] : '0'; }

inline int32_t MatchCount(uint32_t code) {
  uint32_t lengthCode = code >> 12;
  if (lengthCode == 15) lengthCode = State.ExtraLength + 15u;
  return int32_t(lengthCode + State.MinMatch + 1);
}

// A group decoded straight from the input block. The caller has made sure
// that the block holds all its bytes and that no store can pass the top.
void FastGroup() {
  const uint8_t* in = State.InBuf + State.InPos;
  uint32_t flags = *in++;
  State.InPos = int16_t(State.InPos + 1);
  if (State.EntryDone == State.EntrySize) FinishEntry();  // an empty first entry

  uint8_t* window = State.Window;
  int32_t newest = Top - State.WindowPos;
  const int32_t first = newest + 1;
  for (int item = 0; item < 8; ++item, flags <<= 1) {
    if (flags & 0x80) {
      uint32_t code = uint32_t(in[0]) << 8 | in[1];
      in += 2;
      int32_t count = MatchCount(code);
      int32_t from = newest - int32_t(code & 0xFFF);
      if (from >= 0) {
        CopyRun(window + newest + 1, window + from, size_t(count));
      } else {  // reaches back past the start of the window
        for (int32_t k = 0; k < count; ++k) MatchBytes[k] = GuardedRead(from + k);
        __builtin_memcpy(window + newest + 1, MatchBytes, size_t(count));  // rare: no need for speed
      }
      newest += count;
    } else {
      window[++newest] = *in++;
    }
  }
  State.InPos = int16_t(in - State.InBuf);
  State.WindowPos = Top - newest;
  Produce(window + first, newest + 1 - first);
}

// A group decoded item by item, every access guarded.
void SlowGroup() {
  uint8_t flags = ReadInByte();
  if (State.EntryDone == State.EntrySize) FinishEntry();  // an empty first entry

  for (uint32_t mask = 0x80; mask != 0; mask >>= 1) {
    int32_t newest = Top - State.WindowPos;
    if (flags & mask) {
      uint32_t high = ReadInByte();
      uint32_t code = high << 8 | ReadInByte();
      int32_t count = MatchCount(code);
      int32_t from = newest - int32_t(code & 0xFFF);
      for (int32_t k = 0; k < count; ++k) MatchBytes[k] = GuardedRead(from + k);
      Produce(MatchBytes, count);
      for (int32_t k = 0; k < count; ++k)
        if (newest + 1 + k <= Top) State.Window[newest + 1 + k] = MatchBytes[k];
      State.WindowPos -= count;
    } else {
      uint8_t b = ReadInByte();
      Produce(&b, 1);
      if (newest + 1 <= Top) State.Window[newest + 1] = b;
      State.WindowPos -= 1;
    }
  }
}

// Moves the newest 4096 bytes to positions 5905..10000 (mirrored: to the
// start of the array, behind the three fixed '0's), in order.
void Compact() {
  int32_t shift = CompactTo - State.WindowPos;
  int32_t from = (Top - 10000) + shift;  // mirrored index read for position 10000
  if (from + History - 1 <= Top) {
    __builtin_memcpy(State.Window + (Top - 10000), State.Window + from, History);
  } else {
    for (int32_t k = 0; k < History; ++k) State.Window[Top - 10000 + k] = GuardedRead(from + k);
  }
  State.WindowPos = CompactTo;
}

}  // namespace

void DecodeStream() {
  State.CrcAcc = 0xFFFFFFFFu;
  State.ExtraLength = ReadInByte();
  State.MinMatch = 2;
  State.EntryDone = 0;
  State.WindowPos = WindowStart;
  __builtin_memset(State.Window, '0', WindowSize);
  ProgressCount = 0;
  PrepareFirstEntry();

  const int32_t groupOutputMax = 8 * (State.ExtraLength + 18);
  for (;;) {
    bool inBlock = State.InPos != 0 && State.InPos <= int32_t(BlockSize) - int32_t(GroupBytesMax);
    if (inBlock && State.WindowPos - groupOutputMax >= 0)
      FastGroup();
    else
      SlowGroup();
    if (ProgressCount > 5000) RefreshProgress();
    if (State.WindowPos < CompactBelow) Compact();
  }
}
