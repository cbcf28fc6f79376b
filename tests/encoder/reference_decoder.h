// A plain decoder of the stream, written straight from the format, that
// also tells when a stream leans on anything an encoder must not rely on.
//
// The window has 10004 positions, all '0' at the start; WindowPos starts at
// 10000, every produced byte is stored at WindowPos - 1 after WindowPos is
// decreased, and byte k of a match with offset O is Window[WindowPos + O -
// k] as the window stood before the match. After a flag group that leaves
// WindowPos below 1200, Window[j] := Window[j - Shift] for j = 10000 down
// to 5905 with Shift = 5905 - WindowPos, and WindowPos := 5905. Decoding
// stops the moment `total` bytes have been produced.
#ifndef QRX_TESTS_ENCODER_REFERENCE_DECODER_H
#define QRX_TESTS_ENCODER_REFERENCE_DECODER_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qrxtest {

struct Decoded {
  std::vector<uint8_t> bytes;
  size_t consumed = 0;  // stream bytes read, the parameter byte included
  // Empty when the stream is sound; otherwise the first fault: a read past
  // the end of the stream, a window access outside 0..10003, or a match
  // byte read from below WindowPos (a match longer than its offset + 1).
  std::string fault;
  int compactions = 0;
  int extraLength = 0;
};

inline Decoded ReferenceDecode(std::span<const uint8_t> stream, size_t total) {
  Decoded out;
  std::vector<uint8_t> window(10004, '0');
  int32_t windowPos = 10000;
  auto fail = [&](std::string what) {
    if (out.fault.empty()) out.fault = what + " (after " + std::to_string(out.bytes.size()) + " bytes)";
  };
  auto next = [&]() -> uint8_t {
    if (out.consumed >= stream.size()) {
      fail("read past the end of the stream");
      ++out.consumed;
      return 0;
    }
    return stream[out.consumed++];
  };
  auto store = [&](uint8_t b) {
    --windowPos;
    if (windowPos < 0)
      fail("store below position 0");
    else
      window[size_t(windowPos)] = b;
  };
  out.extraLength = next();
  while (out.fault.empty()) {
    uint8_t flags = next();
    if (out.bytes.size() == total) return out;
    for (int item = 0; item < 8 && out.fault.empty(); ++item) {
      if (out.bytes.size() == total) return out;
      if (flags & (0x80 >> item)) {
        uint32_t code = uint32_t(next()) << 8;
        code |= next();
        int32_t lengthCode = int32_t(code >> 12);
        int32_t count = lengthCode == 15 ? out.extraLength + 18 : lengthCode + 3;
        int32_t offset = int32_t(code & 0xFFF);
        std::vector<uint8_t> bytes;
        for (int32_t k = 0; k < count; ++k) {
          int32_t at = windowPos + offset - k;
          if (at < 0 || at > 10003) {
            fail("match reads outside the window");
            return out;
          }
          if (at < windowPos) fail("match reads below WindowPos");
          bytes.push_back(window[size_t(at)]);
          out.bytes.push_back(window[size_t(at)]);
          if (out.bytes.size() == total) return out;
        }
        for (uint8_t b : bytes) store(b);
      } else {
        uint8_t b = next();
        out.bytes.push_back(b);
        if (out.bytes.size() == total) return out;
        store(b);
      }
    }
    if (windowPos < 1200) {
      int32_t shift = 5905 - windowPos;
      for (int32_t j = 10000; j >= 5905; --j) window[size_t(j)] = window[size_t(j - shift)];
      windowPos = 5905;
      ++out.compactions;
    }
  }
  return out;
}

}  // namespace qrxtest

#endif
