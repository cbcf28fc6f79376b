// The whole stub core on arbitrary container bytes, with the platform
// replaced by the in-memory one, and what must hold after every run:
// - the run ends (never returns), through one of its ends, with the exit
//   code and the last text of that end; a run-time error prints exactly
//   "Run time error  N at 0xHHHHHHHH" CR LF and has a number that the
//   situation can give (a truncated container or no key left: 100; a folder
//   under a later entry's name: 5; the disk full: 101; the injected fault);
// - an injected fault ends the run at once with its number, except the
//   ones the core is meant to survive (date, time, attributes) and the first
//   entry's creation (the creation-error report);
// - every verdict shown agrees with a plain model of the decoder, and the
//   summary counts exactly the failures; an intact entry is reported as not
//   put in place only when its rename was the injected fault;
// - an entry whose name is refused (no plain file name, the list file's
//   name in any case, a name of the running archive) is intact only as
//   "Refused: unsafe name !", never "Done !"; the summary line is followed
//   by the number of refused names when there are any, and the run then
//   exits with 1 also when every entry was intact;
// - the end of the archive is the end of the data: no run produces more
//   bytes than the stream it has could make (a group of at most 17 input
//   bytes makes at most 8 x 273 bytes; every block read of the stream
//   hands out 1000 bytes, those it did not fill as they were), and with
//   whole reads the archive is never read on past its end;
// - no name outside the current folder is touched, no file that stood
//   before is lost or changed unless an intact entry of its name replaced
//   it, every file under an entry's name holds exactly an intact entry's
//   content, at most one temporary file is left (none after an orderly
//   end), the entry list file is gone after the summary and no output file
//   is left open;
// - every percentage shown lies between 0 and 100.
// A run whose reads or writes reach the cap for one input ends as a
// run-time error that only these checks see; it is held to all but the
// first two points.
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>

#include "control/list_file.h"
#include "decode/progress.h"
#include "format/name_text.h"
#include "fuzz_checks.h"
#include "memory_platform.h"
#include "stream_model.h"

namespace qrxfuzz {
namespace {

using qrxtest::ConsoleEvent;
using qrxtest::Entry;
using qrxtest::EntryKind;
using qrxtest::Mem;
using qrxtest::MemoryPlatform;
using qrxtest::Op;

constexpr int InjectedError = 162;
constexpr int ReadCapError = 161;       // the read cap's end; the platform gives it for nothing else
constexpr uint64_t WriteCap = 8u << 20;  // bytes written in one run
constexpr uint64_t KeepLimit = WriteCap + 1;
constexpr uint64_t ModelLimit = 96u << 20;  // output the model may have to produce

const std::string ListName = ListFileName;
const std::string SelfLink = "self.exe";
const std::map<std::string, std::string> Outside = {
    {"/outside/victim", "victim"}, {"/outside/hard", "hard"}, {"/outside/list", "list"}};

std::string Repeat(std::string_view text, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += text;
  return s;
}

const std::string KeyScripts[8] = {
    "",
    Repeat("y", 64),
    Repeat("n", 64),
    "a",
    Repeat("yn", 32),
    Repeat("\x1bxY", 16),
    std::string("\0\x41", 2),
    Repeat("Nq", 32),
};

// The operations a fault may hit, by the number in the input. The last
// slot held an operation the platform no longer has; it fails a rename
// instead, so that every input found before keeps its meaning.
constexpr int FaultSlots = 19;
const Op FaultOps[FaultSlots] = {Op::Open,   Op::Create,       Op::CreateTemp, Op::Read,    Op::Write,
                                 Op::Seek,   Op::Close,        Op::SetTime,    Op::SetAttr, Op::Erase,
                                 Op::Rename, Op::ConsoleWrite, Op::LineEnd,    Op::Goto,    Op::ClearEol,
                                 Op::TextColour, Op::KeyRead, Op::Rename, Op::EnterFolder};
static_assert(qrxtest::OpCount == FaultSlots - 1, "a new operation needs a slot of its own");

const std::string NotPlaced = "Error while creating file !";
const std::string RefusedVerdict = "Refused: unsafe name !";
const std::string RefusedLine = " names refused, not written !";

// What the core can make of `input` stream bytes at most.
constexpr uint64_t GroupInputMax = 17, GroupOutputMax = 8 * 273;

const uint16_t Chunks[4] = {0, 300, 513, 999};

// What stood under a name before the run.
struct Before {
  EntryKind kind;
  std::shared_ptr<qrxtest::FileNode> node;
  std::string bytes, target;
};

bool SafeName(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return false;
  return n.find_first_of(std::string("/\\:\n\0", 5)) == std::string::npos;
}

// The list file's name with its letters in any case.
bool ListNameAnyCase(const std::string& n) {
  if (n.size() != ListName.size()) return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(n[i])) != ListName[i]) return false;
  return true;
}

// The name an entry is created under: a UTF-8 name as it is, a CP437 one
// in UTF-8; "" when that is longer than a name may be (never created).
std::string DiskName(const std::string& stored) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stored.data());
  if (NameIsUtf8(bytes, uint32_t(stored.size()))) return stored;
  uint8_t out[255];
  const uint32_t n = Cp437NameToUtf8(bytes, uint32_t(stored.size()), out, sizeof out);
  return std::string(reinterpret_cast<const char*>(out), n);
}

bool IsTempName(const std::string& n) {
  if (n.size() != 14 || n.compare(0, 4, "qrx-") != 0 || n.compare(10, 4, ".tmp") != 0) return false;
  for (int i = 4; i < 10; ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

size_t Digits(int64_t v) { return std::to_string(v).size(); }

bool IsReport(const std::string& text, int code) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "Run time error  %d at 0x", code);
  std::string head = expected;
  if (text.size() != head.size() + 10 || text.compare(0, head.size(), head) != 0) return false;
  for (size_t i = head.size(); i < head.size() + 8; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
  return text.compare(head.size() + 8, 2, "\r\n") == 0;
}

enum class Verdict { Done, CrcError, NotPlaced, Refused };

// The verdicts shown, in order: a write at column 20 of "Done !", "CRC
// ERROR !", the text of an intact entry not put in place or that of an
// intact entry whose name was refused, followed by a clear to the end of
// the row and a line end, or by the end of the run (the clear or the line
// end failed).
std::vector<Verdict> Verdicts(const std::vector<ConsoleEvent>& t) {
  std::vector<Verdict> v;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool rowEnds = i + 2 < t.size() && t[i + 1].What == ConsoleEvent::ClearEol &&
                         t[i + 2].What == ConsoleEvent::LineEnd;
    const bool runEnds = i + 1 == t.size() || (i + 2 == t.size() && t[i + 1].What == ConsoleEvent::ClearEol);
    if (t[i].What != ConsoleEvent::Write || t[i].AtX != 20 || !(rowEnds || runEnds)) continue;
    if (t[i].Text == "Done !") v.push_back(Verdict::Done);
    if (t[i].Text == "CRC ERROR !") v.push_back(Verdict::CrcError);
    if (t[i].Text == NotPlaced) v.push_back(Verdict::NotPlaced);
    if (t[i].Text == RefusedVerdict) v.push_back(Verdict::Refused);
  }
  return v;
}

}  // namespace

std::vector<uint8_t> StubInput(uint8_t flags, uint8_t faultOp, uint8_t faultNth, std::span<const uint8_t> container) {
  std::vector<uint8_t> input(3 + container.size());
  input[0] = flags, input[1] = faultOp, input[2] = faultNth;
  std::copy(container.begin(), container.end(), input.begin() + 3);
  return input;
}

std::string CheckStubInput(std::span<const uint8_t> input) {
  const uint8_t flags = input.size() > 0 ? input[0] : 0;
  const uint8_t faultByte = input.size() > 1 ? input[1] & 0x7F : 0;
  const bool fixCrcs = input.size() > 1 && (input[1] & 0x80);
  const uint8_t nthByte = input.size() > 2 ? input[2] : 0;
  std::vector<uint8_t> bytes(input.begin() + std::min<size_t>(3, input.size()), input.end());
  const uint16_t chunk = Chunks[(flags >> 5) & 3];
  const bool existing = flags & 8, listLink = flags & 16, diskLimit = flags & 128;
  const bool faulted = faultByte != 0;
  const bool answersNo = (flags & 7) == 0 || (flags & 7) == 2 || (flags & 7) == 7;  // no y or a typed
  const Op faultOp = FaultOps[(faultByte + FaultSlots - 1) % FaultSlots];
  const int faultNth = nthByte + 1;

  // With fixed CRCs, every entry the model can produce within a MiB gets
  // the CRC-32 of what the model makes of the stream: hostile streams then
  // give intact entries, whose bytes the files must hold exactly.
  if (fixCrcs && chunk == 0) {
    const ContainerModel original = ModelContainer(bytes, 0);
    DecoderModel model(bytes, original, 0, 0);
    for (size_t i = 0; i < original.entries.size() && model.Complete(i + 1, 1u << 20); ++i) {
      const uint32_t crc = model.Result(i).crc;
      for (int k = 0; k < 4; ++k) bytes[original.entries[i].crcAt + k] = uint8_t(crc >> (8 * k));
    }
  }
  const std::span<const uint8_t> container(bytes);
  const ContainerModel header = ModelContainer(container, chunk);

  // ---- Set-up -------------------------------------------------------------
  MemoryPlatform::Reset();
  MemoryPlatform& m = Mem();
  m.InstallArchive(std::string_view(reinterpret_cast<const char*>(container.data()), container.size()));
  for (const auto& [path, text] : Outside) m.AddFile(path, text);
  m.AddHardLink(SelfLink, m.SelfPath());
  std::string folderName;  // the one entry name a folder stands under, if any
  std::string selfName;    // the one entry name a link to the running archive stands under, if any
  if (existing) {
    int kind = 0;
    for (const ModelEntry& e : header.entries) {
      if (kind == 6) break;
      const std::string name = DiskName(e.name);
      if (!SafeName(name) || name == ListName || name == SelfLink || m.Exists(name)) continue;
      switch (kind++) {
        case 0: m.AddFile(name, "old " + name); break;
        case 1: m.AddFile(name, "read-only", true); break;
        case 2: m.AddSymlink(name, "/outside/victim"); break;
        case 3: m.AddHardLink(name, "/outside/hard"); break;
        case 4: m.AddDirectory(name), folderName = name; break;
        case 5: m.AddSymlink(name, m.SelfPath()), selfName = e.name; break;
      }
    }
  }
  if (listLink) m.AddSymlink(ListName, "/outside/list");
  m.TypeKeys("\r" + KeyScripts[flags & 7]);
  m.SetReadChunk(chunk);
  if (diskLimit) m.SetDiskFree(uint64_t(faultByte) + 97u * nthByte);
  m.SetWriteCap(WriteCap);
  if (faulted) m.FailCall(faultOp, faultNth, InjectedError);

  // The read cap: the reads of the header and directory, of the list file
  // and of the stream as far as it goes, and a few blocks more.
  size_t listBytes = 0;
  for (const ModelEntry& e : header.entries)
    listBytes += e.name.size() + Digits(int32_t(e.size)) + Digits(int32_t(e.crc)) + Digits(int32_t(e.time)) +
                 Digits(e.attr) + 10;
  const size_t listChunk = chunk != 0 && chunk < 512 ? chunk : 512;
  const size_t streamBytes = container.size() > header.streamStart ? container.size() - header.streamStart : 0;
  const int readCap = header.headerReads + int(listBytes / listChunk) + int(streamBytes / 1000) + 8;
  m.FailFrom(Op::Read, readCap + 1, ReadCapError);

  std::map<std::string, Before> before;
  for (const auto& [name, e] : m.entries_)
    before[name] = Before{e.Kind, e.Node, e.Node ? e.Node->Bytes : "", e.Target};

  // ---- The run ------------------------------------------------------------------
  ProgressCount = 0;  // what the last run left, should this one end before decoding
  const qrxtest::RunResult r = qrxtest::RunStub();

  const bool readCapped = r.RunError && r.ExitCode == ReadCapError && m.Calls(Op::Read) > readCap;
  const bool capped = r.Capped || readCapped;
  const bool fired = faulted && m.Calls(faultOp) >= faultNth;
  const std::vector<std::string> w = m.Writes();
  const std::string last = w.empty() ? "" : w.back();
  const std::string before1 = w.size() >= 2 ? w[w.size() - 2] : "";
  // The summary's own line and the count in front of it, before the line of
  // refused names when there is one.
  const bool refusedLine = last == RefusedLine;
  const size_t summaryAt = refusedLine ? 3 : 1;
  const std::string summary = w.size() >= summaryAt ? w[w.size() - summaryAt] : "";
  const std::string errorCount = w.size() >= summaryAt + 1 ? w[w.size() - summaryAt - 1] : "";
  auto fail = [&](const std::string& what) {
    return what + " (exit " + std::to_string(r.ExitCode) + (r.RunError ? ", run-time error" : "") + ")\n" +
           m.TranscriptText() + "\n" + r.Report;
  };

  // ---- How the run ended ---------------------------------------------------------
  if (r.Returned) return fail("the stub's main sequence returned");
  enum { Summary, CreateError, BadMagic, RunTime } end = RunTime;
  if (r.RunError) {
    if (!r.Capped && !IsReport(r.Report, r.ExitCode)) return fail("not the run-time error report");
    if (!capped) {
      const int c = r.ExitCode;
      const bool noKey = !m.Transcript().empty() && m.Transcript().back().What == ConsoleEvent::NoKey;
      bool expected = (fired && c == InjectedError) || (c == 101 && diskLimit) || (c == 5 && existing) ||
                      (c == 100 && (header.truncated || noKey));
      if (!expected) return fail("run-time error " + std::to_string(c) + " that nothing explains");
    }
  } else {
    if (!r.Report.empty()) return fail("standard output written by an orderly end");
    if (summary == "All files OK !" && r.ExitCode == (refusedLine ? 1 : 0)) {
      end = Summary;
    } else if (summary == " Errors found !" && r.ExitCode == 1) {
      end = Summary;
    } else if (last == " " && before1 == NotPlaced && r.ExitCode == 1) {
      end = CreateError;
    } else if (last == "CRC Error !" && r.ExitCode == 1) {
      end = BadMagic;
      if (header.magicOk) return fail("a good magic rejected");
    } else {
      return fail("an end with exit code " + std::to_string(r.ExitCode) + " after '" + last + "'");
    }
  }
  // (A failed rename is no end: the entry is reported and the run goes on.)
  if (fired && !capped && faultOp != Op::SetTime && faultOp != Op::SetAttr && faultOp != Op::Rename) {
    bool asExpected = (r.RunError && r.ExitCode == InjectedError) || (faultOp == Op::CreateTemp && end == CreateError);
    // The disk may have been full before the fault's call came.
    if (!asExpected && !(diskLimit && r.ExitCode == 101))
      return fail(std::string("the injected fault of ") + qrxtest::OpName(faultOp) + " did not end the run with it");
    if (asExpected && m.Calls(faultOp) != faultNth) return fail("calls after the injected fault");
  }

  // ---- The progress line: a whole percentage from 0 to 100 -------------------------
  const std::vector<ConsoleEvent>& t = m.Transcript();
  uint64_t refreshes = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i].What != ConsoleEvent::Write ||
        (t[i].Text != " % left to decompress.  " && t[i].Text != " % left to \"SKIP\".  "))
      continue;
    const std::string& n = t[i - 1].Text;
    if (t[i - 1].What != ConsoleEvent::Write || n.empty() || n.size() > 3 ||
        n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) > 100)
      return fail("a percentage of '" + n + "' shown");
    ++refreshes;
  }

  // ---- The end of the archive is the end of the data -----------------------------
  // Each refresh comes after more than 5000 bytes; ProgressCount holds those
  // produced since the last one.
  const uint64_t producedAtLeast = 5001 * refreshes + uint64_t(ProgressCount);
  const uint64_t readSize = chunk != 0 && chunk < 1000 ? chunk : 1000;
  const uint64_t blockReads = (streamBytes + readSize - 1) / readSize;
  const uint64_t producible = 1000 * blockReads / GroupInputMax * GroupOutputMax + GroupOutputMax;
  if (producedAtLeast > producible)
    return fail("produced at least " + std::to_string(producedAtLeast) + " bytes from " + std::to_string(streamBytes) +
                " stream bytes, which make at most " + std::to_string(producible));
  if (readCapped && chunk == 0) return fail("the archive was read on past its end");

  // ---- Verdicts against the model ----------------------------------------------------
  const std::vector<Verdict> verdicts = Verdicts(m.Transcript());
  DecoderModel model(container, header, chunk, KeepLimit);
  if (verdicts.size() > header.entries.size()) return fail("more verdicts than entries");
  if (!model.Complete(verdicts.size(), ModelLimit)) return fail("the run produced more than the model's limit");
  const bool renameFailed = fired && faultOp == Op::Rename;
  // Refused by the name it would be created under (its stored name for the link).
  auto refusedName = [&](const std::string& n) {
    const std::string d = DiskName(n);
    return d.empty() || !SafeName(d) || ListNameAnyCase(d) || d == SelfLink || (!selfName.empty() && n == selfName);
  };
  int notPlaced = 0;
  for (size_t i = 0; i < verdicts.size(); ++i) {
    const std::string which = "verdict of entry " + std::to_string(i + 1);
    const bool refused = refusedName(header.entries[i].name);
    if (verdicts[i] == Verdict::Refused) {
      if (!refused || !model.Intact(i)) return fail(which + ": refused, but its name is fine or it is damaged");
    } else if (refused && verdicts[i] != Verdict::CrcError) {
      return fail(which + ": a refused name reported as neither refused nor damaged");
    } else if (verdicts[i] == Verdict::NotPlaced) {
      // A folder under the name can never be replaced; a failed rename
      // explains one more.
      const bool folder = !folderName.empty() && DiskName(header.entries[i].name) == folderName;
      if (!model.Intact(i) || (!folder && (!renameFailed || ++notPlaced > 1)))
        return fail(which + ": not put in place, and no failed rename explains it");
    } else if ((verdicts[i] == Verdict::Done) != model.Intact(i)) {
      return fail(which + " differs from the model");
    }
  }
  if (end == Summary) {
    if (header.truncated || verdicts.size() != header.entries.size()) return fail("a summary before all entries");
    uint16_t errors = 0;
    for (Verdict v : verdicts) errors = uint16_t(errors + (v == Verdict::Done || v == Verdict::Refused ? 0 : 1));
    if ((errors == 0) != (summary == "All files OK !")) return fail("summary disagrees with the verdicts");
    if (errors != 0 && errorCount != std::to_string(errors)) return fail("wrong error count " + errorCount);
    // Every refused name counts, damaged or not.
    uint16_t refused = 0;
    for (const ModelEntry& e : header.entries) refused = uint16_t(refused + (refusedName(e.name) ? 1 : 0));
    if ((refused != 0) != refusedLine) return fail("the line of refused names disagrees with the names");
    if (refused != 0 && before1 != std::to_string(refused)) return fail("wrong count of refused names " + before1);
    if (m.Find(ListName)) return fail("the entry list file is left after the summary");
    if (m.OpenHandles() != 1) return fail(std::to_string(m.OpenHandles()) + " files open at the summary");
  }

  // ---- The files -----------------------------------------------------------------
  std::multimap<std::string, size_t> byName;
  for (size_t i = 0; i < header.entries.size(); ++i) byName.emplace(DiskName(header.entries[i].name), i);
  int temps = 0;
  for (const auto& [name, e] : m.entries_) {
    auto was = before.find(name);
    const bool unchanged = was != before.end() && was->second.kind == e.Kind && was->second.node == e.Node &&
                           (!e.Node || was->second.bytes == e.Node->Bytes) && was->second.target == e.Target;
    if (unchanged) continue;
    if (name == ListName) continue;  // made, replaced and removed by the run itself
    if (!name.empty() && name[0] == '/') return fail("changed outside the folder: " + name);
    if (!SafeName(name)) return fail("a name that is no plain file name: " + name);
    if (name == SelfLink) return fail("the link to the running archive was replaced");
    if (was == before.end() && IsTempName(name) && byName.count(name) == 0) {
      ++temps;
      continue;
    }
    if (e.Kind != EntryKind::File) return fail("made something that is no file: " + name);
    bool matched = false;
    auto [from, to] = byName.equal_range(name);
    for (auto it = from; it != to && !matched; ++it) {
      // An entry judged intact, or the one whose file was put in place just
      // before its verdict could not be written (the run-time error of a
      // console write).
      const size_t i = it->second;
      const bool intact = i < verdicts.size() ? verdicts[i] == Verdict::Done
                                              : i == verdicts.size() && r.RunError && !capped &&
                                                    model.Complete(i + 1, ModelLimit) && model.Intact(i);
      matched = intact && model.Result(i).kept &&
                std::string(model.Result(i).bytes.begin(), model.Result(i).bytes.end()) == e.Node->Bytes;
    }
    // (A damaged entry's file whose removal failed stays: the run-time error
    // report says so.)
    const bool eraseFailed = fired && faultOp == Op::Erase && r.RunError && r.ExitCode == InjectedError;
    if (!matched && !eraseFailed) return fail("'" + name + "' holds what no intact entry of that name holds");
    if (was != before.end() && answersNo) return fail("'" + name + "' replaced although every answer was no");
  }
  for (const auto& [name, b] : before)
    if (!m.Exists(name) && name != ListName) return fail("lost " + name);
  if (temps > 1) return fail(std::to_string(temps) + " temporary files left");
  if (temps > 0 && !r.RunError) return fail("a temporary file left by an orderly end");
  return "";
}

}  // namespace qrxfuzz
