// qrx_stub_seal IN OUT
//
// Seals the linked, stripped extractor: pads it with zero bytes to a
// multiple of 512 bytes and writes the padded size into the one marked
// ArchiveOffset record, so that the extractor finds a container appended
// behind it at exactly its own size. OUT is written executable (0755).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/container_writer.h"

namespace {

constexpr size_t Alignment = 512;

int Fail(const std::string& message) {
  std::fprintf(stderr, "qrx_stub_seal: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: qrx_stub_seal IN OUT");
  const std::filesystem::path in = argv[1], out = argv[2];
  try {
    std::vector<uint8_t> stub = qrx::ReadFileBytes(in);
    if (stub.empty()) return Fail(in.string() + " is empty");
    stub.resize((stub.size() + Alignment - 1) / Alignment * Alignment, 0);
    if (stub.size() > 0xFFFFFFFFu) return Fail(in.string() + " is too large");

    std::optional<size_t> at = qrx::FindArchiveOffsetMark(stub);
    if (!at) {
      std::span<const uint8_t> mark = qrx::ArchiveOffsetMark();
      size_t count = 0;
      for (auto p = stub.begin(); (p = std::search(p, stub.end(), mark.begin(), mark.end())) != stub.end(); ++p)
        ++count;
      return Fail(in.string() + ": the ArchiveOffset mark \"QRX:ArchiveOffset\\0\" occurs " + std::to_string(count) +
                  " times; it must occur exactly once, with its 4 value bytes behind it");
    }
    uint32_t size = uint32_t(stub.size());
    uint8_t* value = stub.data() + *at + qrx::ArchiveOffsetMark().size();
    for (int i = 0; i < 4; ++i) value[i] = uint8_t(size >> (8 * i));

    std::filesystem::remove(out);  // a read-only leftover must not stop the build
    qrx::WriteSelfExtractor(out, stub, {});
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
