// Whole runs of the core on the in-memory platform: a container made from
// named contents and a hand-made stream, the start key typed, the run ended.
#ifndef QRX_TESTS_CORE_CORE_FIXTURE_H
#define QRX_TESTS_CORE_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "control/extraction_state.h"
#include "memory_platform.h"
#include "archive/container_writer.h"

namespace qrxtest {

using Bytes = std::vector<uint8_t>;

struct NamedContent {
  std::string name;
  std::string content;
  uint32_t dosTime = qrx::DefaultDosTime;
  uint16_t attr = AttrArchive;
};

inline std::vector<qrx::ContainerEntry> EntriesOf(const std::vector<NamedContent>& files) {
  std::vector<qrx::FileContent> contents;
  for (const auto& f : files)
    contents.push_back({f.name, Bytes(f.content.begin(), f.content.end()), f.dosTime, f.attr});
  return qrx::EntriesFor(contents);
}

// `stream` starts with the parameter byte.
inline std::string ContainerOf(const std::vector<qrx::ContainerEntry>& entries, const Bytes& stream) {
  Bytes c = qrx::BuildContainer(entries, stream.at(0), std::span(stream).subspan(1));
  return std::string(c.begin(), c.end());
}

inline std::string ContainerOf(const std::vector<NamedContent>& files, const Bytes& stream) {
  return ContainerOf(EntriesOf(files), stream);
}

// A literal-only stream of all contents back to back.
inline Bytes LiteralStream(const std::vector<NamedContent>& files, uint8_t parameter = 20) {
  std::string all;
  for (const auto& f : files) all += f.content;
  Bytes s{parameter};
  Bytes body = qrx::EncodeLiteralsOnly(Bytes(all.begin(), all.end()));
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

class CoreRun : public ::testing::Test {
 protected:
  void SetUp() override { MemoryPlatform::Reset(); }

  // Installs the container, types the start key (Enter) and `keys`, runs.
  RunResult Extract(const std::string& container, const std::string& keys = "") {
    Mem().InstallArchive(container);
    Mem().TypeKeys("\r" + keys);
    return RunStub();
  }

  std::string Row(int row) const { return Mem().Row(row); }
};

}  // namespace qrxtest

#endif
