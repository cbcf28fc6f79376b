// Writes the seed corpus of the fuzz targets: OUT/stub, OUT/text_file and
// OUT/round_trip, each with the hand-made corner cases; every CONTAINER
// given (a bare container as `qrx create --container` writes it) becomes
// stub seeds under a few set-ups and round-trip seeds of its stream bytes.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz_checks.h"
#include "archive/container_writer.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT [CONTAINER...]\n");
    return 2;
  }
  const fs::path out = argv[1];
  try {
    for (const auto& s : qrxfuzz::HandMadeStubSeeds()) Write(out / "stub", s.name, s.bytes);
    for (const auto& s : qrxfuzz::HandMadeTextFileSeeds()) Write(out / "text_file", s.name, s.bytes);
    for (const auto& s : qrxfuzz::HandMadeRoundTripSeeds()) Write(out / "round_trip", s.name, s.bytes);
    for (int i = 2; i < argc; ++i) {
      const std::vector<uint8_t> c = qrx::ReadFileBytes(argv[i]);
      const std::string base = fs::path(argv[i]).filename().string();
      const uint8_t setups[][3] = {{0, 0, 0}, {0x08 | 1, 0, 0}, {0x08 | 2, 0, 0}, {0x10 | 3, 0, 0}, {0x40, 0, 0}};
      for (const auto& s : setups)
        Write(out / "stub", base + "-" + std::to_string(s[0]), qrxfuzz::StubInput(s[0], s[1], s[2], c));
      std::vector<uint8_t> data = {1 | 3 << 2, 255};
      data.insert(data.end(), c.begin(), c.end());
      Write(out / "round_trip", base, data);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
