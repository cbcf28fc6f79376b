// A lean implementation of platform.h for measuring the extraction core in
// memory: the archive is a byte span, the entry list file a growing buffer,
// output files a sink that copies every block into a reused buffer, the
// console does nothing and the keyboard answers at once. Unlike the test
// platform it records nothing, so a run costs what the core itself costs.
#ifndef QRX_BENCH_MICRO_LEAN_PLATFORM_H
#define QRX_BENCH_MICRO_LEAN_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace lean {

enum class Answer {
  Write,  // no output file exists: every entry is written
  Skip,   // every output file "exists" and the answer is no: decode and check only
};

struct Outcome {
  int ExitCode = 0;
  bool RunError = false;
  uint64_t BytesWritten = 0;  // to output files, in all
  int16_t CrcErrors = 0;
};

// Runs the whole stub (StubMain) over `archive`, which holds the container
// at `offset`, and returns how the run ended.
Outcome RunStub(const uint8_t* archive, size_t size, uint32_t offset, Answer answer);

}  // namespace lean

#endif
