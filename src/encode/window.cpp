#include "encode/window.h"

#include <algorithm>
#include <cstring>

namespace qrx::encode {

// A range that fits whole gets a buffer of its own size (a sample of the
// ExtraLength is a quarter of the full buffer, which would be zeroed and
// faulted in for nothing); it then never slides, as it would not in the
// full one.
Window::Window(Source& data, int64_t from, int64_t to)
    : data_(data),
      buf_(size_t(std::min<int64_t>(Keep + Chunk + Ahead, to - from)) + Slack),
      base_(from),
      next_(from),
      to_(to) {
  Load();
}

int32_t Window::Slide(int32_t p) {
  int32_t shift = p > Keep ? (p - Keep) / Reach * Reach : 0;
  if (shift > 0) {
    std::memmove(buf_.data(), buf_.data() + shift, size_t(end_ - shift));
    end_ -= shift;
    base_ += shift;
  }
  Load();
  return shift;
}

void Window::Load() {
  int64_t count = std::min<int64_t>(int64_t(buf_.size()) - Slack - end_, to_ - next_);
  uint8_t* out = buf_.data() + end_;
  int64_t i = next_;
  for (; i < Prefix && i < next_ + count; ++i) *out++ = Fill;
  int64_t rest = next_ + count - i;
  if (rest > 0) data_.Read(uint64_t(i - Prefix), out, size_t(rest));
  end_ += int32_t(count);
  next_ += count;
}

}  // namespace qrx::encode
