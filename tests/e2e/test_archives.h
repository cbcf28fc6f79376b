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

// One large entry of '0' bytes, 2184 of them per flag group of eight long
// matches. Its stored CRC-32 is 0, so a run to its end judges it "CRC
// ERROR !" and erases it, which is all the same here.
std::vector<uint8_t> LargeEntry(const std::string& name, uint32_t groups) {
  std::vector<uint8_t> stream = {255};
  for (uint32_t g = 0; g < groups; ++g) {
    stream.push_back(0xFF);
    for (int i = 0; i < 8; ++i) stream.insert(stream.end(), {0xF0, 0x00});
  }
  ContainerEntry large;
  large.name = name;
  large.size = groups * 2184u;
  return BuildContainer({large}, stream[0], std::span(stream).subspan(1));
}

}  // namespace qrx::e2e

#endif
