// The bodies of the fuzz targets. Each takes one input of arbitrary bytes,
// runs it and checks everything that must hold for any input; it returns ""
// when all held, otherwise a description of the first thing that did not.
// The fuzzer executables abort on a non-empty answer; the robustness tests
// replay seeds and regression fixtures through the same functions.
#ifndef QRX_TESTS_FUZZ_FUZZ_CHECKS_H
#define QRX_TESTS_FUZZ_FUZZ_CHECKS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qrxfuzz {

// The whole stub core on the in-memory platform. Input: three set-up bytes,
// then the container as it stands behind the stub.
//   byte 0, bits 0-2: the answers typed after the start key (table in
//           stub_check.cpp); bit 3: files, links and a folder stand under
//           the first five entry names before the run; bit 4: a link under
//           the entry list file's name points outside; bits 5-6: reads
//           deliver at most 0 (no limit), 300, 513 or 999 bytes; bit 7: the
//           disk holds only (byte1 & 0x7F) + 97 * byte2 bytes.
//   byte 1, bits 0-6: an operation to fail (0: none; else the one in slot
//           (n - 1) % 19 of the table in stub_check.cpp), byte 2: at which
//           call (byte2 + 1);
//           bit 7: the stored CRC-32 of every entry is first made that of
//           what the stream decodes into (when reads are not limited).
//   In a container of the second version, bit 3 of byte 0 also puts a
//   link and then a file under the first folder of the first two paths.
std::string CheckStubInput(std::span<const uint8_t> input);

// The text-file reader (the entry list file's lines and numbers), against a
// model of its documented behaviour, and the writer's records read back.
// Input: byte 0 the read size limit, byte 1 the number n of reads (up to
// 64), then n bytes naming each read (line, signed, unsigned), then the
// file's bytes.
std::string CheckTextFileInput(std::span<const uint8_t> input);

// Encoder to stub core: any data, split into entries, comes back byte for
// byte. Input: byte 0 the level (bits 0-1) and the number of entries (bits
// 2-4, plus one), byte 1 the ExtraLength (modulo 133; 255: the encoder's
// own choice), then the data.
std::string CheckRoundTripInput(std::span<const uint8_t> input);

// Builds a stub input from its set-up bytes and a container.
std::vector<uint8_t> StubInput(uint8_t flags, uint8_t faultOp, uint8_t faultNth,
                               std::span<const uint8_t> container);

// Hand-made corner cases for each target, with a short name each.
struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::vector<Seed> HandMadeStubSeeds();
std::vector<Seed> HandMadeTextFileSeeds();
std::vector<Seed> HandMadeRoundTripSeeds();

}  // namespace qrxfuzz

#endif
