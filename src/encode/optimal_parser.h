// The parse of Best: the optimal parse of the whole content as a shortest
// path over the positions 0..N (bytes produced), written out as it
// becomes final.
//
// A literal is an edge of one step and 9 bits, a match of length L (3..17,
// or the long length) an edge of L steps and 17 bits, available wherever
// the longest match is at least L long (at that match's distance). Costs
// are pushed forward as keys (bits, then the length of the last edge), so
// that among equal costs the later start wins, which makes the paths into
// neighbouring positions meet soon. Whenever every path that the rest of
// the input may still extend has met at one position, the parse up to
// there is final and is written out (a meeting is looked for once 64 Ki
// positions are undecided, less often while the paths stay apart).
//
// A piece's paths can be worked out ahead, on any thread (ParseAhead):
// the same shortest paths, from a node a little before the piece as
// though the content began there. They give the parse's own wherever the
// keys they start the piece with (those its first `long` nodes get from
// edges out of earlier nodes) are the parse's, all shifted by one cost:
// every edge out of the piece's nodes starts at one of those or at a node
// within the piece, so from there on every comparison of keys comes out
// the same. Piece checks exactly that, and takes the piece's last edges
// over, or else goes through its nodes one by one. (The paths into a node
// meet within a few hundred bytes in ordinary data, so they have joined
// the parse's own long before the piece starts; inside a uniform run or
// a short period they may not, and the piece goes node by node.)
//
// OptimalParser promises:
// - Given the longest match at every node (as LongestMatches gives them),
//   the items it writes are a path of the fewest bits from 0 to N, except
//   inside a uniform repeat of MostPending (16 Mi) positions or more:
//   there paths of equal cost can stay apart (the long pieces in different
//   places) until the repeat ends, so after MostPending undecided
//   positions the parse is settled at one node, which can cost a byte or
//   two.
// - Items go to the writer in order, as soon as they are final, and only
//   from within Nodes, Piece and Finish; the path into N is complete once
//   Finish returns. Piece writes the very items Nodes would.
// - Memory: 4 bytes for each undecided position (the content byte among
//   them) and a bit each for the walk over them: room for MostPending is
//   reserved at once, and its pages are taken as the positions come
//   (64 MiB at most); besides that a fixed window of keys.
// It does not check the matches it is given; whatever the writer throws
// goes out of Nodes, Piece or Finish, and the parser is then of no
// further use.
//
// ParseAhead promises: the keys and last edges of the shortest paths
// from the first of the lead nodes, exactly as the parser would push them
// had the content begun there; it allocates its result (5 bytes a node of
// the piece) and a window of keys (32 KiB), and throws only
// std::bad_alloc.

#ifndef QRX_ENCODE_OPTIMAL_PARSER_H
#define QRX_ENCODE_OPTIMAL_PARSER_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "encode/items.h"

namespace qrx::encode {

// One piece's shortest paths, worked out on any thread ahead of the
// parse: from `lead` nodes before the piece, as though the content began
// there, so that the parse can take them over where they join its own
// (OptimalParser::Piece). Keys are as the parser's (bits << 8 | length
// of the last edge), counted from the lead's first node.
struct ParsedAhead {
  // How far before its piece a piece's paths are worked out from: the
  // paths of ordinary data meet within a few hundred bytes, so from that
  // far back they have joined the parse's own by the piece's first node.
  static constexpr int32_t Lead = 1 << 10;
  static constexpr int32_t Window = 1 << 12;
  static constexpr uint64_t Unreached = std::numeric_limits<uint64_t>::max() / 4;
  std::vector<uint32_t> found;       // the longest match at each node of the piece
  std::unique_ptr<uint8_t[]> choice;  // by node of the piece: length of the last edge into it
  std::vector<uint64_t> entry;       // keys of the piece's first `long` nodes, pushed from before it
  std::vector<uint64_t> exit;        // keys of the `long` nodes after it, pushed from within it
};

// `found` holds the longest matches (length << 16 | distance) at the lead
// nodes and then the piece's count nodes (count >= 1).
ParsedAhead ParseAhead(std::vector<uint32_t> found, int32_t lead, int32_t count, int extraLength);

class OptimalParser {
 public:
  // The writer must outlive the parser.
  OptimalParser(int extraLength, ItemWriter& writer);

  // Nodes n .. n + count - 1 (nodes come in order 0, 1, ..., each once),
  // with the longest match at each (length << 16 | distance) and the
  // content byte there.
  void Nodes(int64_t n, const uint32_t* found, const uint8_t* bytes, int32_t count);

  // The piece's nodes n .. n + count - 1 (in their turn, as for Nodes),
  // with their content bytes and their paths worked out ahead: the same
  // parse as Nodes(n, ahead.found, bytes, count) gives. Returns whether
  // the paths worked out ahead were taken over (otherwise the nodes went
  // through Nodes).
  bool Piece(int64_t n, const ParsedAhead& ahead, const uint8_t* bytes, int32_t count);

  // After the last node N (the content's size): writes the path into N.
  void Finish(int64_t n);

 private:
  static constexpr size_t KeyWindow = 1 << 12;
  static constexpr uint64_t Infinite = ParsedAhead::Unreached;
  static constexpr int64_t FirstTry = 1 << 16;
  static constexpr int64_t MostPending = int64_t(1) << 24;

  void Event(int64_t n, uint32_t found, uint8_t b);
  // Node n's cost is final: keeps the length of its last edge.
  void Settle(int64_t n, uint64_t key) { choice_[size_t(n - base_)] = uint8_t(key); }
  void TryCommit(int64_t n);
  void Force(int64_t n, uint64_t* key);
  void Commit(int64_t to, int64_t last);

  const int32_t long_;
  ItemWriter& writer_;
  std::vector<uint64_t> keys_;  // by node - keyBase_: bits << 8 | length of the last edge
  int64_t keyBase_ = 0;
  int64_t base_ = 0;                      // the node all remaining paths start from
  int64_t nextTry_ = FirstTry;            // pending count for the next commit attempt
  std::unique_ptr<uint8_t[]> choice_;     // by node - base_: length of the last edge into it
  std::unique_ptr<uint16_t[]> distance_;  // by node - base_: distance of the longest match there
  std::unique_ptr<uint8_t[]> byte_;       // by node - base_: the content byte there
  std::vector<uint64_t> marks_;           // bits by node - base_
  std::unique_ptr<uint8_t[]> path_;       // edge lengths, newest first
};

}  // namespace qrx::encode

#endif
