// qrx_stub_seal IN OUT
//
// Seals the linked, stripped extractor: keeps of an ELF file only what the
// system loads (the ELF header, the program headers and the segments'
// bytes; the section table and the sections that lie behind the segments,
// which only tools read, are left off) and of a Windows executable (MZ and
// PE headers) every byte, pads it with zero bytes to a multiple of 512
// bytes and writes the padded size into the one marked ArchiveOffset
// record, so that the extractor finds a container appended behind it at
// exactly its own size. OUT is written executable (0755). IN stays as the
// linker made it, sections and all, for inspection.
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

uint64_t Little(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value |= uint64_t(bytes[at + size_t(i)]) << (8 * i);
  return value;
}

void PutLittle(std::vector<uint8_t>& bytes, size_t at, int size, uint64_t value) {
  for (int i = 0; i < size; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Cuts a 64-bit little-endian ELF executable behind the last byte that a
// program header covers, and marks it as having no section table. Returns
// what is wrong with it, or "".
std::string KeepLoadedBytes(std::vector<uint8_t>& elf) {
  enum : size_t { PhOff = 32, ShOff = 40, EhSize = 52, PhEntSize = 54, PhNum = 56, ShNum = 60, ShStrNdx = 62 };
  enum : size_t { HeaderSize = 64, PhOffset = 8, PhFileSize = 32 };
  if (elf.size() < HeaderSize || elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F' || elf[4] != 2 ||
      elf[5] != 1)
    return "not a 64-bit little-endian ELF file";
  const uint64_t phoff = Little(elf, PhOff, 8), phentsize = Little(elf, PhEntSize, 2), phnum = Little(elf, PhNum, 2);
  uint64_t end = std::max<uint64_t>(Little(elf, EhSize, 2), phoff + phentsize * phnum);
  if (phentsize < PhFileSize + 8 || end > elf.size()) return "program headers out of the file";
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t at = size_t(phoff + i * phentsize);
    const uint64_t last = Little(elf, at + PhOffset, 8) + Little(elf, at + PhFileSize, 8);
    if (last > elf.size()) return "a segment out of the file";
    end = std::max(end, last);
  }
  elf.resize(size_t(end));
  PutLittle(elf, ShOff, 8, 0);
  PutLittle(elf, ShNum, 2, 0);
  PutLittle(elf, ShStrNdx, 2, 0);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: qrx_stub_seal IN OUT");
  const std::filesystem::path in = argv[1], out = argv[2];
  try {
    std::vector<uint8_t> stub = qrx::ReadFileBytes(in);
    if (stub.empty()) return Fail(in.string() + " is empty");
    // A Windows executable loads its sections by its own headers, and what
    // is appended behind them is never loaded: it is kept whole.
    const bool windows = stub.size() >= 2 && stub[0] == 'M' && stub[1] == 'Z';
    if (!windows)
      if (std::string wrong = KeepLoadedBytes(stub); !wrong.empty()) return Fail(in.string() + ": " + wrong);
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
