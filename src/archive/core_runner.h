// `qrx test` and `qrx extract` run the stub's own core — the same decoder,
// entry lifecycle, safe names and safe replacement — on platform services of
// the archiver's own: no screen, the entry list kept in memory, keys from
// the overwrite policy, and for `test` no file written at all
// (core_runner.cpp is that body of the platform seam).
#ifndef QRX_ARCHIVE_CORE_RUNNER_H
#define QRX_ARCHIVE_CORE_RUNNER_H

#include <cstdint>
#include <filesystem>

namespace qrx {

enum class RunMode { Test, Extract };
enum class Overwrite { Ask, Always, Never };

struct CoreRun {
  std::filesystem::path archive;  // absolute: the run may change directory first
  uint32_t offset = 0;            // where the container starts
  RunMode mode = RunMode::Test;
  Overwrite overwrite = Overwrite::Ask;
};

// Runs the extraction in the current directory and ends the process with
// its exit code: 0 when every entry was intact, 1 when CRC errors were
// found, a file could not be created or a name was refused, an error
// number for a failed operation. Each entry's row ("name   Done !") goes to
// standard output.
[[noreturn]] void RunCoreAndExit(const CoreRun& run);

}  // namespace qrx

#endif
