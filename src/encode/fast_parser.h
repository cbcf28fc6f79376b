// The parse of Fast: one greedy pass over a piece with a look one position
// ahead, searched only where an item may start.
//
// At each position searched the matcher tries the last match's distance,
// then up to 16 candidates of a hash chain over the first four bytes, then
// (when nothing of three bytes came up) the latest position of a hash of
// the first three; a match cut short by its own distance (a run, a short
// period) is tried at multiples of it. A match found is taken as far as a
// length of the format holds it, unless it is shorter than 5 bytes and
// the next position has a longer one (among 4 candidates there): then a
// literal goes first. Every position covered goes into the
// tables, but after 64 literals in a row ever fewer positions are
// searched or stored (every second, fourth, then eighth).
//
// FastParse promises:
// - Its items cover the piece's positions exactly, in order; no match
//   reaches past the piece's last position, and every match is real: its
//   bytes agree, its distance is 1..min(Reach, its position in the
//   virtual sequence), it is never longer than its distance, and it is
//   3..17 bytes or exactly the long length of the ExtraLength.
// - The items depend only on the piece's bytes (its History included), so
//   a piece gives the same items on any thread.
// - It reads the piece's bytes and, for whole words, up to fifteen beyond
//   its end (inside the piece's Slack); its tables (264 KiB) and its items'
//   room (a byte a position, a bit an item) are allocated once a call.

#ifndef QRX_ENCODE_FAST_PARSER_H
#define QRX_ENCODE_FAST_PARSER_H

#include "encode/items.h"
#include "encode/pieces.h"

namespace qrx::encode {

// The items of one piece at the ExtraLength (0..MaxExtraLength).
ItemList FastParse(const Piece& piece, int extraLength);

}  // namespace qrx::encode

#endif
