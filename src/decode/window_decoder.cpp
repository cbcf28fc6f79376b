// The stream is a byte-oriented LZ77 code (format/stream.h): a flag byte
// announces eight items (bit 7 first); a clear bit is one literal byte, a
// set bit a two-byte match code, high byte first: a 4-bit length code (0..14
// for 3..17 bytes, 15 for ExtraLength + 18) and a 12-bit offset (0 is the
// newest byte).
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
// Only positions 0..10003 hold data: a read outside yields '0' and a store
// outside is dropped (the moves below may pass through the slack behind
// the array, which holds no data). Well-formed streams never come near
// those edges; a damaged one merely produces wrong bytes, which the
// entries' CRC-32 then reject.
//
// Speed: while the bytes of whole flag groups lie in the current input
// block and the window has room, groups are decoded straight from the block
// in a run that stops where the decoder must look up (a progress refresh, a
// compaction, the end of the block); the bytes of the whole run are then
// checksummed, written and counted in pieces cut only at entry boundaries.
// Inside a run every item moves MoveBytes (48) at once, a literal from the
// input block and a match from the window, and advances by its own length,
// so literals and matches take the same path without a branch between them.
// The bytes such a move leaves past the newest byte are put back from
// Stale, a copy of what the window holds there.
#include "decode/window_decoder.h"

#include "control/extraction_state.h"
#include "output/entry_lifecycle.h"
#include "decode/byte_io.h"
#include "decode/crc32.h"
#include "decode/invariant.h"
#include "decode/progress.h"

namespace {

enum : int32_t {
  Top = WindowSize - 1,                             // mirrored index of position 0
  GroupBytesMax = 1 + GroupItems * MatchCodeBytes,  // flag byte and eight match codes
};

uint8_t MatchBytes[MatchLengthMax];

// What the window holds past its newest byte, kept at every index the
// window may still read there: set at the start, taken again at every
// compaction (nothing else stores past the newest byte for good).
uint8_t Stale[WindowSize + CopySlack];

// Hands produced bytes to the current entry: written unless the entry is
// skipped or its file keeps nothing, checksummed in every case, counted; the entry is finished the
// moment its last byte has been produced, and the rest of the run belongs
// to the next one.
void Produce(const uint8_t* bytes, int32_t length) {
  while (length > 0) {
    // Counted modulo 2^32, as a 32-bit counter counts: a size of 2^31 or
    // more (negative as a signed number) is reached after that many bytes.
    uint32_t left = uint32_t(State.EntrySize) - uint32_t(State.EntryDone);
    int32_t take = left < uint32_t(length) ? int32_t(left) : length;
    QRX_INVARIANT(take > 0);  // a finished entry has handed over to the next
    if (!State.SkipEntry && !State.OutFile.KeepsNothing) WriteOutRun(bytes, take);
    State.CrcAcc = UpdateCrcRun(bytes, uint32_t(take), State.CrcAcc);
    State.EntryDone = int32_t(uint32_t(State.EntryDone) + uint32_t(take));
    ProgressCount += take;
    bytes += take;
    length -= take;
    if (State.EntryDone == State.EntrySize) FinishEntry();
  }
}

inline uint8_t GuardedRead(int32_t index) { return index >= 0 && index <= Top ? State.Window[index] : uint8_t(WindowFill); }

inline int32_t MatchCount(uint32_t code) { return MatchLength(code >> OffsetBits, State.ExtraLength); }

typedef uint8_t Chunk16 __attribute__((vector_size(16)));

// What one move of a literal or a match carries (a multiple of 16).
constexpr int32_t MoveBytes = CopySlack;

inline Chunk16 Load16(const uint8_t* p) {
  Chunk16 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void Store16(uint8_t* p, Chunk16 v) { __builtin_memcpy(p, &v, sizeof v); }

// A match of `count` bytes at `offset` behind the newest index, the exact
// way: every byte read (a read outside the window gives '0') before any is
// stored, a store outside dropped. Returns the new newest index.
int32_t ExactMatch(int32_t newest, int32_t offset, int32_t count) {
  int32_t from = newest - offset;
  for (int32_t k = 0; k < count; ++k) MatchBytes[k] = GuardedRead(from + k);
  for (int32_t k = 0; k < count; ++k)
    if (newest + 1 + k <= Top) State.Window[newest + 1 + k] = MatchBytes[k];
  return newest + count;
}

// Flag groups straight from the input block, from one at InPos (1..983)
// with room for its longest output below the top of the window, on while
// the next group is as well placed and neither a progress refresh nor a
// compaction is due.
void FastRun() {
  uint8_t* const window = State.Window;
  const uint8_t* in = State.InBuf + State.InPos;
  const uint8_t* const lastStart = State.InBuf + (int32_t(BlockSize) - GroupBytesMax);
  const int32_t longCount = LongLength(State.ExtraLength);
  // By length code: the match's length, and the most bytes before the
  // newest one it may start at and still take the one-move path (its
  // length less one; past any offset for a match longer than a move).
  // Pointer-sized, as the item loop computes with them next to pointers.
  intptr_t counts[16], reaches[16];
  for (uint32_t c = 0; c < 16; ++c) {
    counts[c] = MatchLength(c, State.ExtraLength);
    reaches[c] = counts[c] > MoveBytes ? MatchDistanceMax : counts[c] - 1;
    QRX_INVARIANT(counts[c] <= longCount);  // no item moves on by more than the longest match
  }
  // The last newest index a group may start from: room for eight of the
  // longest matches, and no compaction due.
  int32_t room = Top - 8 * longCount;
  if (room > Top - CompactBelow) room = Top - CompactBelow;
  intptr_t newest = Top - State.WindowPos;  // pointer-sized, like the rest of the item loop
  const intptr_t first = newest + 1;
  const intptr_t budget = 5000 - ProgressCount;  // bytes before a refresh is due
  // An empty first entry is finished at the first flag byte; no later group
  // of the run can find an entry finished, as its bytes are handed over
  // only at the run's end.
  if (State.EntryDone == State.EntrySize) FinishEntry();

  // The whole group lies in the block, and its longest output fits below
  // the top of the window: for the first group here, for every later one by
  // the loop's own test (and `in` and `newest` only grow).
  QRX_INVARIANT(in >= State.InBuf + 1 && in <= lastStart);
  QRX_INVARIANT(newest <= room);
  do {
    uint32_t flags = *in++;
    if (flags == 0) {  // eight literals, as data that did not compress is made of
      Store16(window + newest + 1, Load16(in));
      in += 8;
      newest += 8;
      continue;
    }
    uint32_t bits = flags << 24;  // the next item's flag in bit 31
    for (int item = 0; item < 8; ++item, bits <<= 1) {
      // All ones for a match, zero for a literal: the two are told apart by
      // masks, not by a branch, which would be mispredicted half the time.
      const intptr_t match = intptr_t(int32_t(bits) >> 31);
      const uintptr_t code = uintptr_t(in[0]) << 8 | in[1];
      const intptr_t offset = intptr_t(code & 0xFFF);
      const intptr_t count = counts[code >> OffsetBits];
      const intptr_t source = newest - offset;
      const uintptr_t literalAt = uintptr_t(in);
      const uintptr_t matchAt = uintptr_t(window + source);
      const uint8_t* from = reinterpret_cast<const uint8_t*>(literalAt ^ ((literalAt ^ matchAt) & uintptr_t(match)));
      const intptr_t length = 1 + ((count - 1) & match);
      in += 1 - match;
      // One move serves a match that reads only produced bytes (count at
      // most offset + 1, source inside the window) and fits in it.
      if (__builtin_expect(((offset - reaches[code >> OffsetBits]) | source) & match, 0) < 0) {
        if (count > offset + 1 || source < 0) {
          // Reaches past the newest byte or the start of the window: what
          // lies there must be the window's own, not a move's leftovers.
          __builtin_memcpy(window + newest + 1, Stale + newest + 1, CopySlack);
          newest = ExactMatch(int32_t(newest), int32_t(offset), int32_t(count));
        } else {  // long: 16 bytes at a time, all read from before the newest byte
          for (int32_t k = 0; k < count; k += 16) Store16(window + newest + 1 + k, Load16(from + k));
          newest += count;
        }
        continue;
      }
      // The move stays inside the room behind the window it writes: the
      // group started at or below `room`, eight of the longest matches
      // below the top, and no item before this one moved on by more than
      // the longest (checked as the table was made), so at least one longest
      // match's room is left above the newest byte and the move ends in the
      // slack behind the window. That it stays inside the buffer it reads
      // follows from the group's start (a literal reads at most 2 + 15 bytes
      // past it) and from the test above (a match reads from a source inside
      // the window, at most Top). Both are checked once, at the group's
      // start and at the table, not at every item.
      Chunk16 move[MoveBytes / 16];
      for (int k = 0; k < MoveBytes / 16; ++k) move[k] = Load16(from + 16 * k);
      for (int k = 0; k < MoveBytes / 16; ++k) Store16(window + newest + 1 + 16 * k, move[k]);
      newest += length;
    }
  } while (in <= lastStart && newest <= room && newest + 1 - first <= budget);
  QRX_INVARIANT(newest <= Top && in <= State.InBuf + BlockSize);

  __builtin_memcpy(window + newest + 1, Stale + newest + 1, CopySlack);
  State.InPos = int16_t(in - State.InBuf);
  State.WindowPos = Top - int32_t(newest);
  Produce(window + first, int32_t(newest + 1 - first));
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
  // One group after the window was last at CompactBelow or above: with the
  // longest matches it may have run below position 0.
  QRX_INVARIANT(State.WindowPos < CompactBelow && State.WindowPos >= CompactBelow - GroupItems * MatchLengthMax);
  int32_t shift = CompactTo - State.WindowPos;
  int32_t from = (Top - 10000) + shift;  // mirrored index read for position 10000
  if (from + WindowHistory - 1 <= Top) {
    __builtin_memcpy(State.Window + (Top - 10000), State.Window + from, WindowHistory);
  } else {
    for (int32_t k = 0; k < WindowHistory; ++k) State.Window[Top - 10000 + k] = GuardedRead(from + k);
  }
  State.WindowPos = CompactTo;
  const int32_t past = Top - CompactTo + 1;  // the first index past the newest byte
  __builtin_memcpy(Stale + past, State.Window + past, size_t(WindowSize - past));
}

}  // namespace

void DecodeStream() {
  State.CrcAcc = 0xFFFFFFFFu;
  State.ExtraLength = ReadInByte();
  State.MinMatch = MinMatch;
  State.EntryDone = 0;
  State.WindowPos = WindowStart;
  __builtin_memset(State.Window, WindowFill, WindowSize);
  __builtin_memset(Stale, WindowFill, WindowSize);
  ProgressCount = 0;
  PrepareFirstEntry();

  const int32_t groupOutputMax = GroupItems * LongLength(State.ExtraLength);
  for (;;) {
    bool inBlock = State.InPos != 0 && State.InPos <= int32_t(BlockSize) - int32_t(GroupBytesMax);
    if (inBlock && State.WindowPos - groupOutputMax >= 0)
      FastRun();
    else
      SlowGroup();
    if (ProgressCount > 5000) RefreshProgress();
    if (State.WindowPos < CompactBelow) Compact();
  }
}
