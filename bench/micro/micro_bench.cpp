// Micro-benchmarks of the extraction core and the encoder, in memory.
//
// Data: the files named by QRX_MICRO_TEXT and QRX_MICRO_MIXED (the first
// 8 MiB of each; bench/run.sh passes samples of its corpora), or, without
// them, deterministic synthetic data: word-like text and a half-random,
// half-repetitive binary mix.
//
// - Decode/<data>/write: the whole stub over a container in memory (normal
//   level, entries of 16 KiB), every entry written to the lean platform's
//   sink: decoder, CRC-32, output blocks, entry lifecycle.
// - Decode/<data>/skip: the same with every entry skipped (decode and
//   CRC-32 only, as `qrx test` does).
// - Crc32/<run length>: UpdateCrcRun over 8 MiB in runs of that length:
//   what the per-call overhead costs when runs are short.
// - Encode/<data>/<level>: EncodeStream over the first 4 MiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decode/crc32.h"
#include "lean_platform.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"

namespace {

constexpr size_t DataLimit = 8u << 20;
constexpr size_t EncodeLimit = 4u << 20;
// The full 8 MiB of data makes 512 entries of this size.
constexpr size_t EntrySize = 16u << 10;

// A linear congruential step; unsigned overflow wraps modulo 2^64, so a given seed repeats the
// same sequence everywhere. The shift keeps the upper 31 bits, because the low bits of such a
// generator repeat after short periods.
uint32_t Next(uint64_t& s) {
  s = s * 6364136223846793005ull + 1442695040888963407ull;
  return uint32_t(s >> 33);
}

std::vector<uint8_t> SyntheticText() {
  static const char* const Words[] = {
      "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "with", "be", "on", "not",
      "this", "but", "by", "from", "or", "have", "an", "they", "which", "one", "you", "were",
      "int", "return", "struct", "const", "void", "#define", "static", "unsigned", "char", "size_t",
      "if", "else", "while", "for", "case", "break", "NULL", "uint32_t", "typedef", "extern"};
  std::vector<uint8_t> out;
  uint64_t s = 12345;
  while (out.size() < DataLimit) {
    const char* w = Words[Next(s) % (sizeof Words / sizeof *Words)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    // Of 16 equally likely values one gives a line end, one a semicolon and the other 14 a space.
    uint32_t r = Next(s) % 16;
    out.push_back(r == 0 ? '\n' : r == 1 ? ';' : ' ');
  }
  // The last word may run past the limit, so the excess is cut to give exactly DataLimit bytes.
  out.resize(DataLimit);
  return out;
}

std::vector<uint8_t> SyntheticMixed() {
  std::vector<uint8_t> out;
  uint64_t s = 67890;
  std::vector<uint8_t> text = SyntheticText();
  while (out.size() < DataLimit) {
    // Runs are 4096 to 64095 bytes long, and the next draw decides whether a run is random bytes
    // or a copied piece of the text.
    size_t n = 4096 + Next(s) % 60000;
    if (Next(s) % 2) {
      for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(Next(s)));
    } else {
      // The text is DataLimit bytes, far longer than the longest run, so the modulus is positive
      // and from + n stays inside the text.
      size_t from = Next(s) % (text.size() - n);
      out.insert(out.end(), text.begin() + long(from), text.begin() + long(from + n));
    }
  }
  out.resize(DataLimit);
  return out;
}

// Loads or generates each data set once and hands out a reference to the cached copy. The
// reference stays valid when the other set is added, because std::map does not move its elements.
// Any name but "text" selects the mixed data.
const std::vector<uint8_t>& Data(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::vector<uint8_t> bytes;
  const char* path = std::getenv(name == "text" ? "QRX_MICRO_TEXT" : "QRX_MICRO_MIXED");
  if (path && *path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() > DataLimit) bytes.resize(DataLimit);
  }
  // Also reached when the named file cannot be opened or is empty, since the read then yields no
  // bytes; the benchmark goes on with synthetic data.
  if (bytes.empty()) bytes = name == "text" ? SyntheticText() : SyntheticMixed();
  return cache.emplace(name, std::move(bytes)).first->second;
}

// A container of the data in entries of EntrySize bytes, normal level.
const std::vector<uint8_t>& Container(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const std::vector<uint8_t>& data = Data(name);
  std::vector<qrx::FileContent> files;
  // The last entry takes what is left: 40000 bytes would give entries of 16384, 16384 and 7232
  // bytes.
  for (size_t at = 0, i = 0; at < data.size(); at += EntrySize, ++i) {
    size_t n = std::min(EntrySize, data.size() - at);
    char entryName[32];
    std::snprintf(entryName, sizeof entryName, "entry%05zu.bin", i);
    files.push_back({entryName, std::vector<uint8_t>(data.begin() + long(at), data.begin() + long(at + n))});
  }
  // The entries are consecutive slices of data, so encoding data as a whole gives one stream that
  // covers them in directory order.
  std::vector<uint8_t> stream = qrx::EncodeStream(data, qrx::Level::Normal);
  // The encoder's first byte is the parameter, which BuildContainer takes separately from the rest
  // of the stream; at(0) throws if the stream is empty.
  std::vector<uint8_t> container =
      qrx::BuildContainer(qrx::EntriesFor(files), stream.at(0), std::span(stream).subspan(1));
  return cache.emplace(name, std::move(container)).first->second;
}

// Both lookups come before the timed loop, so reading, generating and encoding the data are not
// measured.
void Decode(benchmark::State& state, const std::string& name, lean::Answer answer) {
  const std::vector<uint8_t>& data = Data(name);
  const std::vector<uint8_t>& container = Container(name);
  for (auto _ : state) {
    lean::Outcome outcome = lean::RunStub(container.data(), container.size(), 0, answer);
    // RunError needs no test of its own, because IoCheck sets it only together with a nonzero exit
    // code. The byte count is compared for Write alone, as skipped entries write nothing.
    if (outcome.ExitCode != 0 || outcome.CrcErrors != 0 ||
        (answer == lean::Answer::Write && outcome.BytesWritten != data.size())) {
      // SkipWithError only marks the benchmark as failed; the break is what leaves the loop.
      state.SkipWithError("the run did not end with every entry intact");
      break;
    }
  }
  // Throughput counts decoded bytes, not container bytes, so it stays comparable between data sets
  // that compress differently.
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
  state.counters["ratio"] = double(container.size()) / double(data.size());
}

void Crc32(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data("text");
  const size_t run = size_t(state.range(0));
  // Carried from run to run and across iterations, so every call depends on the one before and
  // none can be dropped.
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    // Only whole runs are hashed. With runs of 1000, 8388608 bytes give 8388 runs and the last 608
    // bytes are left out; the byte total below is rounded down the same way.
    for (size_t at = 0; at + run <= data.size(); at += run) crc = UpdateCrcRun(data.data() + at, run, crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * (data.size() / run * run)));
}

void Encode(benchmark::State& state, const std::string& name, qrx::Level level) {
  const std::vector<uint8_t>& all = Data(name);
  // A view into the cached data, so nothing is copied; shorter data is used whole.
  std::span<const uint8_t> data(all.data(), std::min(all.size(), EncodeLimit));
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> stream = qrx::EncodeStream(data, level);
    // Kept outside the loop because the stream is gone after each iteration, while the ratio is
    // computed at the end.
    size = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
  state.counters["ratio"] = double(size) / double(data.size());
}

void Register() {
  for (const char* name : {"text", "mixed"}) {
    // The lambdas capture this string by value, since they run long after Register has returned
    // and its locals are gone.
    std::string n = name;
    benchmark::RegisterBenchmark(("Decode/" + n + "/write").c_str(),
                                 [n](benchmark::State& s) { Decode(s, n, lean::Answer::Write); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/" + n + "/skip").c_str(),
                                 [n](benchmark::State& s) { Decode(s, n, lean::Answer::Skip); })
        ->Unit(benchmark::kMillisecond);
  }
  // Each Arg becomes a benchmark of its own and reaches Crc32 as state.range(0).
  benchmark::RegisterBenchmark("Crc32", Crc32)->Arg(16)->Arg(32)->Arg(1000)->Arg(4096)->Unit(benchmark::kMillisecond);
  for (const char* name : {"text", "mixed"}) {
    std::string n = name;
    for (auto [levelName, level] : {std::pair{"fast", qrx::Level::Fast}, std::pair{"normal", qrx::Level::Normal},
                                    std::pair{"best", qrx::Level::Best}})
      benchmark::RegisterBenchmark(("Encode/" + n + "/" + levelName).c_str(),
                                   [n, level = level](benchmark::State& s) { Encode(s, n, level); })
          ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  // Initialize removes the flags it knows from argv, so whatever remains is reported as
  // unrecognized and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
