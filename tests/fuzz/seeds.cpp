// Hand-made corner cases for the three fuzz targets: the start of each
// corpus (beside the containers `qrx create` makes), and replayed by the
// robustness tests through the same checks.
#include <cstring>

#include "decode/crc32.h"
#include "fuzz_checks.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"

namespace qrxfuzz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

qrx::FileContent File(std::string name, std::string_view text) { return {std::move(name), Text(text)}; }

// The files' container with a compressed stream.
Bytes Packed(const std::vector<qrx::FileContent>& files) {
  Bytes stream = qrx::EncodeStream(qrx::Concatenate(files), qrx::Level::Normal);
  return qrx::BuildContainer(qrx::EntriesFor(files), stream[0], std::span(stream).subspan(1));
}

// Entries as given, with a stream as given (parameter byte first).
Bytes Raw(const std::vector<qrx::ContainerEntry>& entries, const Bytes& stream) {
  return qrx::BuildContainer(entries, stream.at(0), std::span(stream).subspan(1));
}

qrx::ContainerEntry Sized(std::string name, uint32_t size, uint32_t crc = 0) {
  qrx::ContainerEntry e;
  e.name = std::move(name);
  e.size = size;
  e.crc = crc;
  return e;
}

// Groups of one flag byte 0xFF and eight match codes `code`.
Bytes MatchGroups(uint8_t parameter, uint16_t code, int groups) {
  Bytes s{parameter};
  for (int g = 0; g < groups; ++g) {
    s.push_back(0xFF);
    for (int i = 0; i < 8; ++i) s.insert(s.end(), {uint8_t(code >> 8), uint8_t(code)});
  }
  return s;
}

std::string Mixed(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char("the quick brown fox jumps over a lazy dog\n"[(i * i + i / 13) % 42]);
  return s;
}

}  // namespace

std::vector<Seed> HandMadeStubSeeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, uint8_t flags, uint8_t op, uint8_t nth, const Bytes& container) {
    seeds.push_back({std::move(name), StubInput(flags, op, nth, container)});
  };

  const Bytes plain = Packed({File("a.txt", "hello"), File("big.txt", Mixed(2500)), File("empty", ""),
                              File(std::string(20, 'L'), "a long name"), File("last", Mixed(1200))});
  add("plain", 0, 0, 0, plain);
  add("plain-existing-yes", 0x08 | 1, 0, 0, plain);
  add("plain-existing-no", 0x08 | 2, 0, 0, plain);
  add("plain-existing-always-list-link", 0x10 | 0x08 | 3, 0, 0, plain);
  add("plain-short-reads", 0x20, 0, 0, plain);
  add("plain-disk-full", 0x80, 200, 20, plain);
  for (int op = 1; op <= 17; ++op) add("plain-fault-" + std::to_string(op), 0x08 | 1, uint8_t(op), 1, plain);
  add("plain-fault-write-3", 0, 5, 2, plain);

  add("hostile-names", 0x08 | 3, 0, 0,
      Packed({File("../up", "1"), File("/abs", "2"), File("a\\b", "3"), File("c:d", "4"),
              File(std::string("nu\0l", 4), "5"), File("..", "6"), File(".", "7"), File("", "8"),
              File("self.exe", "9"), File("qrx3tmp.$$$", "10"), File("ok", "11"), File("two\nlines", "12")}));
  add("duplicate-names", 0x08 | 4, 0, 0, Packed({File("same", "one"), File("same", "two"), File("same", "three")}));

  // Sizes near 2^31 over a stream that ends early.
  add("sizes-near-2^31", 0, 0, 0,
      Raw({Sized("s1", 0x7FFFFFFFu), Sized("s2", 0x80000000u), Sized("s3", 0xFFFFFFFFu)}, {20, 0, 'a', 'b'}));
  add("size-2^32-1", 0, 0, 0, Raw({Sized("max", 0xFFFFFFFFu)}, {20, 0, 'a', 'b'}));
  add("size-2^31-skipped", 0x08 | 2, 0, 0, Raw({Sized("huge", 0x80000000u)}, {20, 0, 'a', 'b'}));

  // 65535 entries announced, two present; then a real directory of 300.
  {
    Bytes c = Raw({Sized("x", 1), Sized("y", 1)}, {20, 0, 'x', 'y'});
    c[6] = 0xFF, c[7] = 0xFF;
    add("count-65535-truncated", 0, 0, 0, c);
    std::vector<qrx::ContainerEntry> many;
    for (int i = 0; i < 300; ++i) many.push_back(Sized(i % 3 ? "" : "e" + std::to_string(i), i % 2));
    add("many-entries-tiny-stream", 0, 0, 0, Raw(many, {20, 0x80, 0x00, 0x03}));
  }

  // A stream that ends early, and one that ends in the middle of a match.
  {
    std::vector<qrx::FileContent> files = {File("early", Mixed(5000)), File("after", "tail")};
    Bytes c = Packed(files);
    c.resize(c.size() * 2 / 3);
    add("stream-ends-early", 0, 0, 0, c);
    c.resize(c.size() - 1);
    add("stream-ends-in-a-match", 0, 0, 0, c);
  }

  // Match offsets past the top of the window and below its bottom.
  add("offset-outside-window", 0, 0, 0, Raw({Sized("far", 3000)}, MatchGroups(20, 0x0FFF, 60)));
  {
    Bytes s = {255};
    for (int i = 0; i < 40; ++i) {  // literals, then groups of 273-byte matches that run below position 0
      s.push_back(0);
      for (int k = 0; k < 8; ++k) s.push_back(uint8_t('A' + (i * 8 + k) % 26));
    }
    Bytes groups = MatchGroups(255, 0xF000 | 300, 40);
    s.insert(s.end(), groups.begin() + 1, groups.end());
    add("extra-length-255-below-zero", 0, 0, 0, Raw({Sized("deep", 40 * 8 + 40 * 8 * 273)}, s));
  }

  // The stream of '0' bytes the e2e tests use: ExtraLength 132, 1200 bytes
  // per group of 17 bytes, with its CRC-32.
  {
    const uint32_t size = 1200 * 20;
    std::string zeros(size, '0');
    uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size());
    add("zeros-132", 0, 0, 0, Raw({Sized("zeros", size, crc)}, MatchGroups(132, 0xF000, 20)));
  }

  add("empty-archive", 0, 0, 0, Raw({}, {20}));
  add("magic-only", 0, 0, 0, Bytes(ContainerMagic, ContainerMagic + 6));
  {
    Bytes bad = plain;
    bad[5] = 0x1B;
    add("bad-magic", 0, 0, 0, bad);
  }
  add("nothing", 0, 0, 0, {});
  // A tree of the second version: folders made and folder entries, the
  // executable bit, a path below a file the archive itself made, hostile
  // paths, one name twice; on its own, with files and links at the names
  // and at the folders of the paths first, and with entering a folder
  // failing (slot 19: the third call).
  {
    std::vector<qrx::FileContent> files = {
        {"d", {}, qrx::DefaultDosTime, AttrDirectory}, File("d/e/f", "in a folder"),
        {"bin/run", Text("#!/bin/sh\n"), qrx::DefaultDosTime, AttrArchive | AttrExecutable}, File("f", "a file"),
        File("f/below", "below a file"), File("a/../b", "up"), File("a//b", "empty"), File("d/e/f", "again"),
        File("top", "top")};
    Bytes tree = Packed(files);
    std::memcpy(tree.data(), ContainerMagicTree, ContainerMagicSize);
    add("tree", 0, 0, 0, tree);
    add("tree-existing-yes", 8 | 1, 0, 0, tree);
    add("tree-existing-always", 8 | 3, 0, 0, tree);
    add("tree-entering-fails", 1, 19, 2, tree);
  }

  // The same with the stored CRCs made right for what the streams give.
  for (size_t i = 0, n = seeds.size(); i < n; ++i) {
    if (seeds[i].bytes.size() < 3 || seeds[i].bytes[1] != 0) continue;
    Seed fixed = seeds[i];
    fixed.name += "-crc-fixed";
    fixed.bytes[1] = 0x80;
    seeds.push_back(fixed);
  }
  return seeds;
}

std::vector<Seed> HandMadeTextFileSeeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, uint8_t chunk, std::string_view ops, std::string_view file) {
    Bytes b{chunk, uint8_t(ops.size())};
    b.insert(b.end(), ops.begin(), ops.end());
    b.insert(b.end(), file.begin(), file.end());
    seeds.push_back({std::move(name), b});
  };
  const std::string record = std::string("\x00\x01\x01\x01\x02", 5);
  add("records", 0, record + record,
      "PREVIEW1.DOC\r\n1435\r\n1146293702\r\n657934442\r\n32\r\n"
      "CATALOG.TXT\r\n211\r\n-732386688\r\n657934535\r\n32\r\n");
  add("limits", 1, std::string("\x01\x01\x02\x02\x01", 5),
      "-2147483648\r\n2147483647\r\n4294967295\r\n0\r\n2147483648\r\n");
  add("signs-and-blanks", 2, std::string("\x01\x01\x02\x01", 4), " \t\r\n+7 rest\r\n-0\r\n-5\r\n- 5\r\n");
  add("long-line-with-cr", 3, std::string("\x00\x00", 2), std::string(300, 'n') + "\r\r\nnext\n");
  add("end-of-file", 0, std::string("\x00\x01", 2), "");
  add("no-digits", 0, std::string("\x01", 1), "abc\r\n");
  return seeds;
}

std::vector<Seed> HandMadeRoundTripSeeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, uint8_t setup, uint8_t extra, const std::string& data) {
    Bytes b{setup, extra};
    b.insert(b.end(), data.begin(), data.end());
    seeds.push_back({std::move(name), b});
  };
  add("text-fast", 0 | 2 << 2, 20, Mixed(3000));
  add("text-normal-auto", 1 | 4 << 2, 255, Mixed(6000));
  add("text-best", 2 | 1 << 2, 132, Mixed(2000));
  add("zeros-and-runs", 1 | 7 << 2 | 0x20, 0, std::string(5000, '0') + std::string(3000, 'x') + Mixed(500));
  add("empty", 0, 20, "");
  std::string noise;
  for (uint32_t i = 0, x = 1; i < 4000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24);
  }
  add("noise", 1, 64, noise);
  return seeds;
}

}  // namespace qrxfuzz
