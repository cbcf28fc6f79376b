// Copying a run of bytes inside the window or into the output block, tuned
// for the short runs a flag group makes (3 to 40 bytes, mostly): the bytes
// move in a few register-sized loads and stores instead of a library call.
#ifndef QRX_DECODE_COPY_RUN_H
#define QRX_DECODE_COPY_RUN_H

#include <stddef.h>
#include <stdint.h>

namespace copy_detail {

typedef uint8_t Chunk16 __attribute__((vector_size(16)));

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void Store(uint8_t* p, T v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// n bytes, sizeof(T) <= n <= 2 * sizeof(T): the head and the tail, both
// loaded before either is stored.
template <typename T>
inline void HeadAndTail(uint8_t* dst, const uint8_t* src, size_t n) {
  T head = Load<T>(src), tail = Load<T>(src + n - sizeof(T));
  Store(dst, head);
  Store(dst + n - sizeof(T), tail);
}

}  // namespace copy_detail

// Copies n bytes from src to dst as if through a buffer of their own: when
// the ranges overlap, dst receives what src held before the copy. Never
// touches a byte outside dst[0 .. n - 1].
inline void CopyRun(uint8_t* dst, const uint8_t* src, size_t n) {
  using namespace copy_detail;
  if (n <= 16) {
    if (n >= 8) return HeadAndTail<uint64_t>(dst, src, n);
    if (n >= 4) return HeadAndTail<uint32_t>(dst, src, n);
    if (n >= 2) return HeadAndTail<uint16_t>(dst, src, n);
    if (n == 1) *dst = *src;
    return;
  }
  if (n <= 32) return HeadAndTail<Chunk16>(dst, src, n);
  if (src + n <= dst || dst + n <= src) {  // apart: forward in chunks, the last one flush with the end
    for (size_t i = 0; i + 16 < n; i += 16) Store(dst + i, Load<Chunk16>(src + i));
    Store(dst + n - 16, Load<Chunk16>(src + n - 16));
    return;
  }
  __builtin_memmove(dst, src, n);
}

#endif
