// The fuzz targets' hand-made seeds and every regression fixture (inputs
// the fuzzers once failed on, kept under regressions/ with the target's
// name as prefix) replayed through the targets' own checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_checks.h"

namespace qrxfuzz {
namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(std::span<const uint8_t>);

void Replay(const std::vector<Seed>& seeds, Check check) {
  for (const Seed& s : seeds) EXPECT_EQ(check(s.bytes), "") << s.name;
}

TEST(FuzzReplay, HandMadeStubSeeds) { Replay(HandMadeStubSeeds(), &CheckStubInput); }
TEST(FuzzReplay, HandMadeTextFileSeeds) { Replay(HandMadeTextFileSeeds(), &CheckTextFileInput); }
TEST(FuzzReplay, HandMadeRoundTripSeeds) { Replay(HandMadeRoundTripSeeds(), &CheckRoundTripInput); }

TEST(FuzzReplay, RegressionFixtures) {
  const std::pair<std::string, Check> targets[] = {
      {"stub-", &CheckStubInput}, {"text_file-", &CheckTextFileInput}, {"round_trip-", &CheckRoundTripInput}};
  int replayed = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(QRX_REGRESSIONS_DIR)) {
    const std::string name = e.path().filename().string();
    for (const auto& [prefix, check] : targets) {
      if (name.rfind(prefix, 0) != 0) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(check(bytes), "") << name;
      ++replayed;
    }
  }
  RecordProperty("replayed", replayed);
}

}  // namespace
}  // namespace qrxfuzz
