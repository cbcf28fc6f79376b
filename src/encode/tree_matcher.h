// The matcher of Best: the exact longest match at every position of a
// piece.
//
// LongestMatches(piece, cap, lead) promises:
// - For each position of the piece, and the `lead` positions before it
//   (0 <= lead <= piece.first), in order: the largest min(common
//   length, distance) over all distances 1..Reach that stay inside the
//   piece's buffer (its History, or the '0's before the content), at most
//   cap and at most the bytes left in the buffer, as
//   length << 16 | distance; 0 where that is under three bytes. (So for
//   the positions of the lead within Reach of the buffer's start the
//   match may be shorter than the content's longest: the bytes before
//   the buffer are not looked at.)
// - It looks only at the piece's own buffer (its History bytes first), so
//   the result depends on nothing else and any thread may make it.
// - cap is the long length of the ExtraLength, 18..MaxExtraLength + 18
//   (it must stay below 256, the trees' delay ring).
// It allocates its tables (under 200 KiB) and the result, and nothing
// else; it never throws but std::bad_alloc.
//
// How: distances of `cap` or more can never cut a match short; their
// positions live in binary trees of suffixes (one per hash of the first
// four bytes), which a position joins `cap` steps after it has been
// passed, and in a hash chain of their first three bytes (for matches of
// exactly three). The nearer positions come from a short hash chain and
// are tried farthest first, since a nearer distance allows a shorter
// match. Where the match of the previous position still reaches `cap`
// bytes at the same distance, nothing longer can exist and the searches
// are skipped.

#ifndef QRX_ENCODE_TREE_MATCHER_H
#define QRX_ENCODE_TREE_MATCHER_H

#include <cstdint>
#include <vector>

#include "encode/pieces.h"

namespace qrx::encode {

std::vector<uint32_t> LongestMatches(const Piece& piece, int32_t cap, int32_t lead = 0);

}  // namespace qrx::encode

#endif
