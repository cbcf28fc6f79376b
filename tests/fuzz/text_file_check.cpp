// The text-file reader on arbitrary file bytes, read after read, against a
// model of its documented behaviour:
// - a line is the bytes up to the next line feed, one carriage return
//   directly before it dropped, at most 255 kept, the rest of the line
//   skipped; at the end of the file it is empty and no error;
// - a number skips blanks, tabs and line ends, takes an optional sign and
//   the digits up to the first non-digit, then skips the rest of its line;
//   no digit, a value out of range (signed: -2147483648 to 2147483647;
//   unsigned: 0 to 4294967295, no minus sign) is error 106.
// The run of reads stops at the first error, as the stub's run would.
// Then the same bytes, cut into directory entries, are spooled by the
// core's own list-file writer and read back record by record: every field
// must come back as it went in (a line feed in a name as the byte 0).
#include <cstring>
#include <string>

#include "control/extraction_state.h"
#include "control/list_file.h"
#include "fuzz_checks.h"
#include "memory_platform.h"
#include "platform/portable/text_file.h"

namespace qrxfuzz {
namespace {

using qrxtest::Mem;
using qrxtest::MemoryPlatform;

struct Model {
  std::string bytes;
  size_t pos = 0;

  int Next() { return pos < bytes.size() ? uint8_t(bytes[pos++]) : -1; }

  std::string Line() {
    std::string line;
    size_t lf = bytes.find('\n', pos);
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    line = bytes.substr(pos, end - pos);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 255) line.resize(255);
    pos = lf == std::string::npos ? bytes.size() : lf + 1;
    return line;
  }

  // Returns the error (0 or 106); the value in *value.
  int Number(bool isSigned, int64_t* value) {
    int c;
    do c = Next();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    bool negative = c == '-';
    if (c == '-' || c == '+') c = Next();
    bool any = false;
    uint64_t v = 0;
    for (; c >= '0' && c <= '9'; c = Next()) {
      any = true;
      if (v <= 0xFFFFFFFFull) v = v * 10 + uint64_t(c - '0');
    }
    if (c >= 0 && c != '\n') {
      while ((c = Next()) >= 0 && c != '\n') {
      }
    }
    if (!any) return 106;
    if (isSigned) {
      if (v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 106;
      *value = negative ? -int64_t(v) : int64_t(v);
    } else {
      if (negative || v > 0xFFFFFFFFull) return 106;
      *value = int64_t(v);
    }
    return 0;
  }
};

const uint16_t Chunks[4] = {0, 1, 7, 511};

std::string CheckReads(std::span<const uint8_t> ops, const std::string& bytes, uint16_t chunk) {
  MemoryPlatform::Reset();
  Mem().AddFile("list", bytes);
  Mem().SetReadChunk(chunk);
  TextFile file;
  TextAssign(&file, "list");
  if (int e = TextReset(&file)) return "open failed: " + std::to_string(e);
  Model model{bytes};
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string where = "read " + std::to_string(i + 1) + ": ";
    const int op = ops[i] % 3;
    if (op == 0) {
      uint8_t text[256];
      uint8_t length = 0;
      if (int e = TextReadLine(&file, text, &length)) return where + "line read failed: " + std::to_string(e);
      std::string want = model.Line();
      if (std::string(reinterpret_cast<char*>(text), length) != want) return where + "line differs from the model";
      continue;
    }
    int64_t want = 0;
    int wantError = model.Number(op == 1, &want);
    int error;
    int64_t got = 0;
    if (op == 1) {
      int32_t v = 0;
      error = TextReadInt(&file, &v);
      got = v;
    } else {
      uint32_t v = 0;
      error = TextReadUInt(&file, &v);
      got = v;
    }
    if (error != wantError) return where + "error " + std::to_string(error) + ", model " + std::to_string(wantError);
    if (error) break;
    if (got != want) return where + std::to_string(got) + " read, model " + std::to_string(want);
  }
  if (int e = TextClose(&file)) return "close failed: " + std::to_string(e);
  return "";
}

struct Record {
  std::string name;
  uint32_t size, crc, time;
  uint16_t attr;
};

std::vector<Record> Records;
std::string RoundTripFailure;

void SpoolAndReadBack() {
  TextAssign(&State.ListFile, ListFileName);
  IoCheck(TextRewrite(&State.ListFile));
  for (const Record& r : Records) {
    State.EntryName.Length = uint8_t(r.name.size());
    std::memcpy(State.EntryName.Chars, r.name.data(), r.name.size());
    State.EntryName.Chars[r.name.size()] = 0;
    WriteNameLine();
    WriteSignedLine(int32_t(r.size));
    WriteSignedLine(int32_t(r.crc));
    WriteSignedLine(int32_t(r.time));
    WriteUnsignedLine(r.attr);
  }
  IoCheck(TextReset(&State.ListFile));
  for (size_t i = 0; i < Records.size(); ++i) {
    const Record& r = Records[i];
    int32_t size = ReadEntryRecord();
    std::string name(State.EntryName.Chars, State.EntryName.Length), want = r.name;
    for (char& c : want)
      if (c == '\n') c = 0;
    if (name != want || uint32_t(size) != r.size || State.EntryCrc != r.crc || State.EntryTime != r.time ||
        State.EntryAttr != r.attr) {
      RoundTripFailure = "record " + std::to_string(i + 1) + " came back changed";
      return;
    }
  }
}

std::string CheckRecords(const std::string& bytes, uint16_t chunk) {
  Records.clear();
  RoundTripFailure.clear();
  size_t p = 0;
  auto take = [&](size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && p < bytes.size(); ++i, ++p) v |= uint64_t(uint8_t(bytes[p])) << (8 * i);
    return v;
  };
  while (p < bytes.size() && Records.size() < 64) {
    const size_t wanted = uint8_t(bytes[p++]);
    const size_t length = std::min(wanted, bytes.size() - p);
    Record r;
    r.name = bytes.substr(p, length);
    p += length;
    r.size = uint32_t(take(4));
    r.crc = uint32_t(take(4));
    r.time = uint32_t(take(4));
    r.attr = uint16_t(take(2));
    Records.push_back(r);
  }
  MemoryPlatform::Reset();
  Mem().SetReadChunk(chunk);
  ResetState();
  qrxtest::RunResult result = qrxtest::RunFunction(&SpoolAndReadBack);
  if (!result.Returned) return "the spool and read-back ended the run: " + result.Report;
  return RoundTripFailure;
}

}  // namespace

std::string CheckTextFileInput(std::span<const uint8_t> input) {
  const uint16_t chunk = Chunks[(input.size() > 0 ? input[0] : 0) & 3];
  const size_t count = input.size() > 1 ? std::min<size_t>(input[1] % 65, input.size() - 2) : 0;
  const std::span<const uint8_t> ops = input.size() > 2 ? input.subspan(2, count) : std::span<const uint8_t>();
  const std::span<const uint8_t> rest = input.subspan(std::min(input.size(), 2 + count));
  const std::string bytes(rest.begin(), rest.end());
  std::string failure = CheckReads(ops, bytes, chunk);
  if (failure.empty()) failure = CheckRecords(bytes, chunk);
  return failure;
}

}  // namespace qrxfuzz
