// Encoder to stub core: the data, cut into up to eight entries, encoded at
// the level and ExtraLength the input names, extracted by the core on the
// in-memory platform; every entry must come back byte for byte and the run
// must end with "All files OK !".
#include <string>

#include "fuzz_checks.h"
#include "memory_platform.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"

namespace qrxfuzz {

std::string CheckRoundTripInput(std::span<const uint8_t> input) {
  static const qrx::Level Levels[4] = {qrx::Level::Fast, qrx::Level::Normal, qrx::Level::Best, qrx::Level::Normal};
  const uint8_t setup = input.size() > 0 ? input[0] : 0;
  const uint8_t extra = input.size() > 1 ? input[1] : 0;
  const std::span<const uint8_t> data = input.subspan(std::min<size_t>(2, input.size()));
  const qrx::Level level = Levels[setup & 3];
  const size_t count = ((setup >> 2) & 7) + 1;

  std::vector<qrx::FileContent> files;
  for (size_t i = 0; i < count; ++i) {
    // Cut points spread over the data; bit 5 makes the first of several
    // entries empty.
    size_t from = data.size() * i / count, to = data.size() * (i + 1) / count;
    if ((setup & 0x20) && count > 1 && i == 0) to = from;
    if ((setup & 0x20) && count > 1 && i == 1) from = 0;
    files.push_back({"f" + std::to_string(i + 1), std::vector<uint8_t>(data.begin() + from, data.begin() + to)});
  }
  const std::vector<uint8_t> all = qrx::Concatenate(files);
  const std::vector<uint8_t> stream =
      extra == 255 ? qrx::EncodeStream(all, level) : qrx::EncodeStream(all, level, extra % (qrx::MaxExtraLength + 1));
  const std::vector<uint8_t> container =
      qrx::BuildContainer(qrx::EntriesFor(files), stream.at(0), std::span(stream).subspan(1));

  qrxtest::MemoryPlatform::Reset();
  qrxtest::MemoryPlatform& m = qrxtest::Mem();
  m.InstallArchive(std::string(container.begin(), container.end()));
  m.TypeKeys("\r");
  const qrxtest::RunResult r = qrxtest::RunStub();
  if (r.RunError || r.ExitCode != 0) return "the run ended with " + std::to_string(r.ExitCode) + "\n" + m.ScreenText();
  for (const qrx::FileContent& f : files) {
    const qrxtest::FileNode* node = m.Node(f.name);
    if (!node) return f.name + " was not extracted";
    if (node->Bytes != std::string(f.data.begin(), f.data.end())) return f.name + " came back changed";
  }
  return "";
}

}  // namespace qrxfuzz
