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
// - cap is the long length of the ExtraLength, 18..MaxExtraLength + 18.
// It allocates its tables (under 256 KiB) and the result, and nothing
// else; it never throws but std::bad_alloc.
//
// How: one walk a position. Every position joins a binary tree of
// suffixes (one per hash of the first four bytes) as its root, ordered by
// the first `cap` bytes, each node newer than those below it; the walk
// that splits the tree around p passes the nodes that could hold its
// best match, unless the distance of one of them cuts its match short
// (a run, a short period): only behind such a node can a better one
// hide, and then the tree is looked through from p on, behind every such
// node while what hides there could still beat what was found. (A tree
// of the distances of `cap` or more alone, which a position would join
// `cap` steps late, would need no look behind, but a second walk for
// the search.) A node
// equal to p over `cap` bytes leaves the tree for p and becomes p's twin
// (the same match, from farther away). A hash chain of the first three
// bytes gives matches of exactly three; the position Reach back (which
// shares its tree slot with p) is compared by itself; the last `cap`
// positions of the content do not join the trees, and those before p are
// compared one by one. Where the match of the previous position still
// reaches `cap` bytes at the same distance, nothing longer can exist and
// only the tree takes p in.

#ifndef QRX_ENCODE_TREE_MATCHER_H
#define QRX_ENCODE_TREE_MATCHER_H

#include <cstdint>
#include <vector>

#include "encode/pieces.h"

namespace qrx::encode {

std::vector<uint32_t> LongestMatches(const Piece& piece, int32_t cap, int32_t lead = 0);

}  // namespace qrx::encode

#endif
