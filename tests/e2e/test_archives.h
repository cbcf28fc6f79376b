// Small archives for the end-to-end tests: containers encoded from named
// texts, and text that does not repeat.
#ifndef QRX_TESTS_E2E_TEST_ARCHIVES_H
#define QRX_TESTS_E2E_TEST_ARCHIVES_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/container_writer.h"
#include "encode/encoder.h"

namespace qrx::e2e {

inline std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// n letters from a fixed pseudo-random sequence: content that barely compresses.
inline std::string Noise(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += char('a' + (seed >> 16) % 26);
  }
  return s;
}

// A container of the named texts, in order, with the encoder's fast stream.
inline std::vector<uint8_t> Container(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<FileContent> contents;
  for (const auto& [name, text] : files) contents.push_back({name, Bytes(text)});
  std::vector<uint8_t> stream = EncodeStream(Concatenate(contents), Level::Fast);
  return BuildContainer(EntriesFor(contents), stream[0], std::span(stream).subspan(1));
}

}  // namespace qrx::e2e

#endif
