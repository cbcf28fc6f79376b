// The stream encoder: turns the contents of all entries, back to back, into
// the one solid stream the stub decodes.
//
// Stream: the parameter byte (ExtraLength), then flag groups of a flag byte
// (bit 7 governs item 1) and eight items. A literal is one byte; a match is
// a 16-bit code, high byte first: 4 bits of length code (0..14 for 3..17
// bytes, 15 for exactly ExtraLength + 18) and 12 bits of offset (0 is the
// newest byte). The stream simply ends after the last item; empty content
// still gets one flag byte, because the decoder reads the first flag byte
// before it looks at the sizes.
//
// What a match may copy, as the decoder's window holds it:
// - A match at distance d (offset d - 1, 1 <= d <= 4096) copies at most d
//   bytes: the decoder reads every byte of a match before it stores any, so
//   a longer match would not repeat its own output but read whatever lies
//   below the newest byte. The encoder never emits one.
// - The window starts filled with '0': before anything is produced, four
//   '0' bytes are in reach (distance up to 4 + bytes produced). The encoder
//   treats the content as if preceded by "0000".
// - After the first compaction exactly the newest 4096 bytes are in reach,
//   which the 4096-byte distance limit respects throughout.
// - ExtraLength is at most 132, so that no flag group (at most eight matches
//   of ExtraLength + 18 bytes) produces more than 1200 bytes and the window
//   stays inside its bounds.
//
// Levels (sizes counted as 9 bits per literal and 17 per match; the stream
// is 1 + ceil(bits / 8) bytes):
// - Fast: one greedy pass over each piece, searched only where an item
//   starts and one position after a match shorter than 5 bytes: a longer
//   match there puts a literal first. A search tries the last match's
//   distance, then up to 16 positions (4 for the look ahead) of a hash
//   chain over the first four bytes, then, when nothing of three bytes
//   came up, the latest position of a hash of the first three. A match is
//   taken as far as it reaches (17 bytes at most, or the long length when
//   it reaches that far), and every position it covers goes into the
//   tables.
// - Normal: a match for every position from a light matcher, then the
//   shortest path over blocks of 32 Ki positions (from each position: a
//   literal, a match of 3..17 bytes up to the one found, or of the long
//   length when it reaches that far). The matcher keeps the latest eight
//   positions each for hashes of the first eight and four bytes and two
//   for the first three (the four-byte ones looked at only while the best
//   so far is under 6 bytes, the three-byte ones only when nothing else
//   came up), and carries the previous position's match on one byte,
//   which is never shorter than it was minus one. A block's path
//   ends at its last byte (at most a byte or two per block).
// - At both, data without repeats is searched ever more sparsely (down to
//   every eighth position).
// - Best: the optimal parse for the ExtraLength: exact longest matches at
//   every position (binary trees that each position joins in the walk
//   that finds its match, looked through further only behind a match its
//   distance cuts short, and a hash chain for matches of three bytes) and
//   a shortest path over the positions. No stream of literals and matches within the
//   rules above is smaller (but see Memory on uniform repeats of 16 MiB).
//   Each piece's shortest paths are worked out with its matches, from
//   1 Ki positions before it as though the content began there; the
//   parse takes them over where the costs they start the piece with are
//   its own, shifted by one amount (from there on every comparison comes
//   out the same), which ordinary data gives at every piece, and goes
//   through the piece position by position where they are not.
//
// ExtraLength: ChooseExtraLength scans the data greedily with match lengths
// limited only by their distance, joins matches that go on at the same
// distance into one repeat, counts the repeats of 18 bytes or more by
// length, and takes the ExtraLength whose pieces (ExtraLength + 18 and
// 3..17 bytes) cover those repeats in the fewest bits. Content larger than
// 4 MiB is scanned in evenly spread samples of 256 KiB (at least 4 MiB and
// a sixteenth of the content in all) at Best; at Fast and Normal, content
// larger than 1 MiB (at least 1 MiB and a sixty-fourth in all).
//
// Pieces and threads: the content is cut into pieces of 256 Ki positions.
// A piece's matches (and at Fast and Normal its parse, which never crosses
// a piece) come from its own bytes and the 4352 before it alone: a fresh
// matcher takes those in first. So pieces are worked on by a pool of
// threads and taken in order (at Best the shortest path over all
// positions is taken over piece by piece as they come); the stream is the
// same for any number of threads.
//
// Memory: the content is read from a Source, front to back a piece at a
// time (ChooseExtraLength reads its samples a MiB at a time), up to two
// pieces a thread ahead of the one being written; each piece holds its
// bytes and its result (5 bytes a position at most), each thread its
// matcher's tables (under 1 MiB): two to four MiB a thread; the stream
// goes to the sink in pieces of 64 KiB. Best also
// keeps its undecided positions, 4 bytes each (the content byte among them), until
// all paths the rest may extend have met, which ordinary data does within a
// few hundred bytes (a meeting is looked for every 64 Ki positions); a
// uniform repeat keeps paths of equal cost apart until it ends, and at
// 16 Mi undecided positions (64 MiB, and a bit each for the walk over
// them) the parse is settled at one position, which costs at most a byte
// or two there.

#ifndef QRX_ENCODE_ENCODER_H
#define QRX_ENCODE_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "format/stream.h"

namespace qrx {

enum class Level { Fast, Normal, Best };

// The largest ExtraLength whose flag groups (at most eight matches of the
// long length) stay within the decoder's window room.
inline constexpr int MaxExtraLength = 132;
static_assert(GroupItems * LongLength(MaxExtraLength) <= CompactBelow &&
              GroupItems * LongLength(MaxExtraLength + 1) > CompactBelow);

// The content to encode: Size() bytes, read by position. The encoder reads
// it front to back, each byte once; ChooseExtraLength reads it whole, or
// its samples front to back, before that.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  // Fills out[0, n) with the bytes at offset.. (offset + n <= Size());
  // throws when they cannot be read.
  virtual void Read(uint64_t offset, uint8_t* out, size_t n) = 0;
};

// Content held in memory.
class SpanSource final : public Source {
 public:
  explicit SpanSource(std::span<const uint8_t> data);
  uint64_t Size() const override;
  void Read(uint64_t offset, uint8_t* out, size_t n) override;

 private:
  std::span<const uint8_t> data_;
};

// Takes the stream piece by piece, in order, parameter byte first.
using StreamSink = std::function<void(std::span<const uint8_t>)>;

// The stream for the Source with a given ExtraLength, handed to the sink;
// returns its size. Pieces are worked on by up to `threads` threads (the
// Source and the sink are called from the calling thread only); the stream
// does not depend on their number. Throws std::invalid_argument for an
// ExtraLength outside 0..MaxExtraLength, and whatever the Source or the
// sink throws.
uint64_t EncodeStream(Source& data, Level level, int extraLength, const StreamSink& sink, int threads = 1);

// The stream for `data`, parameter byte first, with the ExtraLength that
// ChooseExtraLength gives for the level.
std::vector<uint8_t> EncodeStream(std::span<const uint8_t> data, Level level);

// The stream with a given ExtraLength (0..MaxExtraLength); throws
// std::invalid_argument for any other value.
std::vector<uint8_t> EncodeStream(std::span<const uint8_t> data, Level level, int extraLength);

// The ExtraLength that suits the repeats in `data` (see above) for a
// stream at `level` (Fast and Normal sample less of large content than
// Best). Where the content is sampled, the samples are scanned by
// up to `threads` threads (the Source is read from the calling thread
// only); the choice does not depend on their number.
int ChooseExtraLength(Source& data, int threads = 1, Level level = Level::Normal);
int ChooseExtraLength(std::span<const uint8_t> data, Level level = Level::Normal);

}  // namespace qrx

#endif
