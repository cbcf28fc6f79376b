// A plain model of what the stub reads from a container, written from the
// format and the documented behaviour of the core, with none of the core's
// shortcuts: the header and the directory read field by field (a short read
// keeps the earlier bytes of a field, a read that gets nothing ends the
// run), the stream read in blocks of 1000 (a short read leaves the rest of
// the block as it was, and those bytes are decoded too; a read that gets
// nothing is the end of the data: the entry being produced is cut short,
// every later one that needs a byte fails, and empty ones are judged as
// usual), and the window decoded item by item with every access guarded (a
// read outside 0..10003 gives '0', a store there is dropped). The fuzz
// oracle compares the core's files and verdicts with it.
#ifndef QRX_TESTS_FUZZ_STREAM_MODEL_H
#define QRX_TESTS_FUZZ_STREAM_MODEL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "decode/crc32.h"

namespace qrxfuzz {

struct ModelEntry {
  std::string name;  // the name's bytes as the core holds them
  uint32_t size = 0, crc = 0, time = 0;
  uint16_t attr = 0;
  size_t crcAt = 0;  // where the CRC-32 field was read from
};

// Reads of the container with the read size limit of the platform.
class ModelFile {
 public:
  ModelFile(std::span<const uint8_t> bytes, uint16_t chunk) : bytes_(bytes), chunk_(chunk) {}
  size_t Read(uint8_t* to, size_t count) {
    size_t n = pos_ < bytes_.size() ? std::min(count, bytes_.size() - pos_) : 0;
    if (chunk_ != 0) n = std::min<size_t>(n, chunk_);
    if (n) std::memcpy(to, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Pos() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  uint16_t chunk_;
  size_t pos_ = 0;
};

struct ContainerModel {
  bool magicOk = false;
  bool tree = false;           // the second version: paths, folder entries, the executable bit
  bool truncated = false;      // a header or directory read got nothing: run-time error 100
  uint16_t count = 0;
  std::vector<ModelEntry> entries;  // the complete ones, in order
  int headerReads = 0;         // read calls for the header and the directory
  size_t streamStart = 0;      // where the first stream block is read
};

inline ContainerModel ModelContainer(std::span<const uint8_t> container, uint16_t chunk) {
  ContainerModel m;
  ModelFile file(container, chunk);
  auto readArchive = [&](uint8_t* to, size_t count) {
    if (count == 0) return true;
    ++m.headerReads;
    if (file.Read(to, count) == 0) {
      m.truncated = true;
      return false;
    }
    return true;
  };
  auto readNumber = [&](uint32_t previous, size_t size, uint32_t* value) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(previous >> (8 * i));
    if (!readArchive(b, size)) return false;
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  };
  uint8_t magic[6] = {};
  if (!readArchive(magic, 6)) return m;
  static const uint8_t Magic[6] = {'Q', 'R', 'X', '0', '1', 0x1A};
  static const uint8_t MagicTree[6] = {'Q', 'R', 'X', '0', '2', 0x1A};
  m.tree = std::memcmp(magic, MagicTree, 6) == 0;
  if (!m.tree && std::memcmp(magic, Magic, 6) != 0) return m;
  m.magicOk = true;
  uint32_t count = 0;
  if (!readNumber(0, 2, &count)) return m;
  m.count = uint16_t(count);
  uint32_t length = 0, size = 0, crc = 0, time = 0, attr = 0;
  char chars[256] = {};
  for (uint32_t i = 0; i < m.count; ++i) {
    if (!readNumber(length, 1, &length)) return m;
    if (!readArchive(reinterpret_cast<uint8_t*>(chars), length)) return m;
    chars[length] = 0;
    if (!readNumber(size, 4, &size)) return m;
    const size_t crcAt = file.Pos();
    if (!readNumber(crc, 4, &crc) || !readNumber(time, 4, &time) || !readNumber(attr, 2, &attr)) return m;
    m.entries.push_back({std::string(chars, length), size, crc, time, uint16_t(attr), crcAt});
  }
  m.streamStart = file.Pos();
  return m;
}

// The decoder's output cut into the entries, produced on demand: each
// entry's CRC-32 and, up to a size limit, its bytes.
struct ModelResult {
  bool complete = false;       // judged: all its bytes produced, or cut short
  bool cut = false;            // the data ended before its last byte
  uint32_t crc = 0;
  bool kept = false;           // bytes holds the whole content
  std::vector<uint8_t> bytes;
};

class DecoderModel {
 public:
  DecoderModel(std::span<const uint8_t> container, const ContainerModel& header, uint16_t chunk,
               uint64_t keepLimit)
      : file_(container.subspan(std::min(header.streamStart, container.size())), chunk),
        entries_(header.entries),
        results_(header.entries.size()),
        window_(10004, '0'),
        keepLimit_(keepLimit) {
    if (!entries_.empty()) results_[0].kept = entries_[0].size <= keepLimit_;
    extraLength_ = NextByte();
    if (!ended_) Advance();
  }

  // Decodes until the first `n` entries are complete; false when more than
  // `limit` bytes would be needed in all.
  bool Complete(size_t n, uint64_t limit) {
    n = std::min(n, entries_.size());
    while (current_ < n) {
      if (produced_ >= limit) return false;
      Group();
    }
    return true;
  }
  const ModelResult& Result(size_t i) const { return results_[i]; }
  bool Intact(size_t i) const {
    return results_[i].complete && !results_[i].cut && results_[i].crc == entries_[i].crc;
  }
  bool Ended() const { return ended_; }
  uint64_t Produced() const { return produced_; }  // bytes decoded so far, for entries or not

 private:
  uint8_t NextByte() {
    if (inPos_ == 0 || inPos_ == 1000) {
      if (file_.Read(inBuf_, 1000) == 0) End();
      inPos_ = 0;
    }
    return inBuf_[inPos_++];
  }
  // The data has ended: the entry being produced and every later one are
  // judged now.
  void End() {
    ended_ = true;
    for (; current_ < entries_.size(); ++current_) {
      ModelResult& r = results_[current_];
      r.complete = true;
      r.cut = done_ != entries_[current_].size;
      if (entries_[current_].size == 0) r.kept = true;  // judged as usual: no bytes, all of them kept
      r.crc = FinishCrc(crc_);
      crc_ = 0xFFFFFFFFu;
      done_ = 0;
    }
  }
  uint8_t At(int64_t position) const {
    return position >= 0 && position <= 10003 ? window_[size_t(position)] : uint8_t('0');
  }
  void Store(uint8_t b) {
    --windowPos_;
    if (windowPos_ >= 0 && windowPos_ <= 10003) window_[size_t(windowPos_)] = b;
  }
  // Finishes the empty entries that stand at the current place.
  void Advance() {
    while (current_ < entries_.size() && done_ == entries_[current_].size) {
      ModelResult& r = results_[current_];
      r.complete = true;
      r.crc = FinishCrc(crc_);
      crc_ = 0xFFFFFFFFu;
      done_ = 0;
      ++current_;
      if (current_ < entries_.size()) results_[current_].kept = entries_[current_].size <= keepLimit_;
    }
  }
  void Emit(uint8_t b) {
    ++produced_;
    if (current_ >= entries_.size()) return;
    crc_ = UpdateCrc(b, crc_);
    if (results_[current_].kept) results_[current_].bytes.push_back(b);
    ++done_;
    Advance();
  }
  void Group() {
    uint8_t flags = NextByte();
    if (ended_) return;
    for (int mask = 0x80; mask; mask >>= 1) {
      if (flags & mask) {
        uint32_t code = uint32_t(NextByte()) << 8;
        if (ended_) return;
        code |= NextByte();
        if (ended_) return;
        uint32_t lengthCode = code >> 12;
        int count = lengthCode == 15 ? extraLength_ + 18 : int(lengthCode) + 3;
        int offset = int(code & 0xFFF);
        uint8_t bytes[273];
        for (int k = 0; k < count; ++k) {
          bytes[k] = At(windowPos_ + offset - k);
          Emit(bytes[k]);
        }
        for (int k = 0; k < count; ++k) Store(bytes[k]);
      } else {
        uint8_t b = NextByte();
        if (ended_) return;
        Emit(b);
        Store(b);
      }
    }
    if (windowPos_ < 1200) {
      int64_t shift = 5905 - windowPos_;
      for (int64_t j = 10000; j >= 5905; --j) window_[size_t(j)] = At(j - shift);
      windowPos_ = 5905;
    }
  }

  ModelFile file_;
  std::vector<ModelEntry> entries_;
  std::vector<ModelResult> results_;
  uint8_t inBuf_[1000] = {};
  int inPos_ = 0;
  std::vector<uint8_t> window_;
  int64_t windowPos_ = 10000;
  int extraLength_ = 0;
  uint64_t keepLimit_;
  uint64_t produced_ = 0;
  bool ended_ = false;   // a read of the stream got nothing
  size_t current_ = 0;   // the entry being produced
  uint32_t done_ = 0;    // its bytes so far (a size counts modulo 2^32)
  uint32_t crc_ = 0xFFFFFFFFu;
};

}  // namespace qrxfuzz

#endif
