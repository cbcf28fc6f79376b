/*
 * Starts both chain tables empty and lowers their stored positions when the buffer slides.
 */
#include "encode/chain_matcher.h"

namespace qrx::encode {
namespace {

void Shift(std::vector<int32_t>& table, int32_t shift) {
  for (int32_t& v : table) v = v >= shift ? v - shift : NoPosition;
}

}  // namespace

ChainMatcher::ChainMatcher() : head_(size_t(1) << HashBits, NoPosition), prev_(Reach, NoPosition) {}

void ChainMatcher::Rebase(int32_t shift) {
  Shift(head_, shift);
  // Entries keep their slots, since a multiple of Reach leaves p & (Reach - 1) unchanged.
  Shift(prev_, shift);
}

}  // namespace qrx::encode
