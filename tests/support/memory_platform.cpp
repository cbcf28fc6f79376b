/*
 * Carries out the platform's file, console and keyboard calls in memory, so that a test can run
 * the stub over made-up files, scripted keys and injected errors and then inspect what is left.
 * One MemoryPlatform holds the state: names map to entries, and a file entry points to a FileNode
 * with the contents, which hard links and open handles share. A test calls Reset, sets the scene
 * and calls RunStub or RunFunction; the platform functions in the last part reach the same state
 * through Mem(). Halt, RunError and a write past the cap leave the run by a longjmp into
 * RunFunction, which turns the recorded exit into a RunResult.
 */
#include "memory_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "control/archive_offset.h"
#include "control/extraction_state.h"
#include "control/startup.h"
#include "format/name_text.h"
#include "format/names.h"

namespace qrxtest {

namespace {

std::unique_ptr<MemoryPlatform>& Instance() {
  static std::unique_ptr<MemoryPlatform> instance;
  return instance;
}

// Bounds Follow, so that links pointing at each other end in "not found" instead of an endless
// loop.
const int MaxLinkHops = 16;

}  // namespace

const char* OpName(Op op) {
  // Indexed by the value of Op, so the order here must follow the enum. A name left out at the end
  // would be a null pointer, not a compile error.
  static const char* const names[OpCount] = {
      "Open",  "Create", "CreateTemp", "Read",         "Write",   "Seek",
      "Close", "SetTime", "SetAttr",   "Erase",        "Rename",  "ConsoleWrite",
      "LineEnd", "Goto",  "ClearEol",  "TextColour",   "KeyRead", "EnterFolder"};
  return names[int(op)];
}

// The platform is made on first use. Reset destroys the old one, so a reference obtained here must
// not be kept across a Reset.
MemoryPlatform& Mem() {
  if (!Instance()) MemoryPlatform::Reset();
  return *Instance();
}

void MemoryPlatform::Reset() {
  // While a run is on, jump_ points into RunFunction's frame and the code being run may hold
  // references into this platform. Replacing it then would leave both without their target, so the
  // process stops instead.
  if (Instance() && Instance()->jump_) {
    std::fprintf(stderr, "MemoryPlatform::Reset inside a run\n");
    std::abort();
  }
  Instance() = std::make_unique<MemoryPlatform>();
  // The screen model must exist before SetScreen, which resets it in place.
  Instance()->screen_ = std::make_unique<ScreenModel>();
  Instance()->SetScreen(80, 25, 1, 1);
  Instance()->entries_["/self.exe"] = Entry{EntryKind::File, std::make_shared<FileNode>(), {}};
}

// ---- Set-up ------------------------------------------------------------------

void MemoryPlatform::SetScreen(int columns, int rows, int x, int y) {
  ScreenReset(screen_.get(), columns, rows, x, y, ColourLightGrey);
}

void MemoryPlatform::TypeKeys(std::string_view keys) { keys_.append(keys); }

// Makes a new node even when the name is taken, so a hard link to the earlier file keeps the
// earlier contents.
void MemoryPlatform::AddFile(const std::string& name, std::string_view bytes, bool readOnly) {
  auto node = std::make_shared<FileNode>();
  node->Bytes = std::string(bytes);
  node->ReadOnly = readOnly;
  entries_[name] = Entry{EntryKind::File, node, {}};
}

void MemoryPlatform::AddDirectory(const std::string& name) {
  entries_[name] = Entry{EntryKind::Directory, nullptr, {}};
}

void MemoryPlatform::AddSymlink(const std::string& name, const std::string& target) {
  entries_[name] = Entry{EntryKind::Symlink, nullptr, target};
}

// Copies the entry and with it the shared pointer to the node: bytes written through one name show
// under the other, while replacing one name leaves the other as it was. The existing name must
// itself be a file; a symlink is not followed.
void MemoryPlatform::AddHardLink(const std::string& name, const std::string& existing) {
  auto it = entries_.find(existing);
  if (it == entries_.end() || it->second.Kind != EntryKind::File)
    throw std::invalid_argument("AddHardLink: no file " + existing);
  entries_[name] = it->second;
}

void MemoryPlatform::SetSelf(std::string_view bytes) {
  auto& entry = entries_[selfPath_];
  // An existing node is kept and only its bytes change, so hard links to the running file see the
  // new image too. An entry without a node (absent, a directory or a symlink) becomes a file
  // first.
  if (!entry.Node) entry = Entry{EntryKind::File, std::make_shared<FileNode>(), {}};
  entry.Node->Bytes = std::string(bytes);
}

// Moves the entry with its node to the new path and replaces what stood there. Symlinks that name
// the old path are not adjusted.
void MemoryPlatform::SetSelfPath(const std::string& path) {
  if (path == selfPath_) return;
  auto node = entries_.extract(selfPath_);
  selfPath_ = path;
  if (node) {
    node.key() = path;
    entries_.insert_or_assign(path, std::move(node.mapped()));
  }
}

// Builds the running file as `offset` filler bytes followed by the container, and tells the stub
// where the container starts. The offset is stored lowest byte first: 0x1234 becomes 34 12 00 00.
void MemoryPlatform::InstallArchive(std::string_view container, uint32_t offset) {
  std::string image(offset, '\0');
  if (offset >= 2) image[0] = 'M', image[1] = 'Z';
  image.append(container);
  SetSelf(image);
  for (int i = 0; i < 4; ++i) QrxArchiveOffset.Value[i] = uint8_t(offset >> (8 * i));
}

void MemoryPlatform::FailCall(Op op, int nth, int error) {
  faults_.push_back(Fault{op, nth, error, false});
}

// Unlike FailCall this covers the nth call and those after it: FailFrom(Op::Read, 40, 161) lets 39
// reads through and fails each later one with 161.
void MemoryPlatform::FailFrom(Op op, int nth, int error) {
  faults_.push_back(Fault{op, nth, error, true});
}

void MemoryPlatform::AfterCall(Op op, int nth, std::function<void()> action) {
  hooks_.push_back(Hook{op, nth, std::move(action)});
}

// ---- Inspection ------------------------------------------------------------------

std::vector<std::string> MemoryPlatform::Names() const {
  std::vector<std::string> names;
  // Entries whose key holds a slash lie outside the starting folder or in a folder below it and
  // are left out. Directories and links without a slash are listed like files.
  for (const auto& [name, entry] : entries_)
    if (name.find('/') == std::string::npos) names.push_back(name);
  return names;
}

const Entry* MemoryPlatform::Find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

const FileNode* MemoryPlatform::Node(const std::string& name) const {
  // Follow is not const because it hands out a changeable entry; nothing is changed here. A
  // dangling link or a directory gives null, which Bytes turns into an exception.
  const Entry* entry = const_cast<MemoryPlatform*>(this)->Follow(name.c_str());
  return entry && entry->Kind == EntryKind::File ? entry->Node.get() : nullptr;
}

std::string MemoryPlatform::Bytes(const std::string& name) const {
  const FileNode* node = Node(name);
  if (!node) throw std::out_of_range("no file " + name);
  return node->Bytes;
}

// Rows count from 1, as the console's do, while Cells counts from 0. A cell that is neither a byte
// nor a code point adds nothing, so a position in the text need not equal the screen column.
std::string MemoryPlatform::Row(int row) const {
  if (row < 1 || row > screen_->Rows) return {};
  std::string text;
  for (int x = 0; x < screen_->Columns; ++x) {
    const ScreenCell cell = screen_->Cells[row - 1][x];
    if (cell.Kind == CellByte) {
      text.push_back(char(cell.Char));
    } else if (cell.Kind == CellCode) {
      uint8_t utf8[4];
      text.append(reinterpret_cast<const char*>(utf8), Utf8Encode(cell.Char, utf8));
    }
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string MemoryPlatform::ScreenText() const {
  std::string text;
  for (int y = 1; y <= screen_->Rows; ++y) text += Row(y) + "\n";
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

uint8_t MemoryPlatform::ColourAt(int column, int row) const {
  if (column < 1 || column > screen_->Columns || row < 1 || row > screen_->Rows) return 0;
  return screen_->Cells[row - 1][column - 1].Colour;
}

std::vector<std::string> MemoryPlatform::Writes() const {
  std::vector<std::string> texts;
  for (const ConsoleEvent& e : transcript_)
    if (e.What == ConsoleEvent::Write) texts.push_back(e.Text);
  return texts;
}

std::string MemoryPlatform::TranscriptText() const {
  std::string text;
  for (const ConsoleEvent& e : transcript_) {
    switch (e.What) {
      case ConsoleEvent::Init: text += "[init]"; break;
      case ConsoleEvent::Write: text += e.Text; break;
      case ConsoleEvent::LineEnd: text += "\n"; break;
      case ConsoleEvent::Goto:
        text += "[goto " + std::to_string(e.X) + "," + std::to_string(e.Y) + "]";
        break;
      case ConsoleEvent::ClearEol: text += "[clreol]"; break;
      case ConsoleEvent::Colour: text += "[colour " + std::to_string(e.Value) + "]"; break;
      case ConsoleEvent::Key: text += "[key " + std::to_string(e.Value) + "]"; break;
      case ConsoleEvent::NoKey: text += "[no key]"; break;
    }
  }
  return text;
}

// ---- Internals ---------------------------------------------------------------------

int MemoryPlatform::Enter(Op op) {
  int n = ++calls_[size_t(op)];
  for (const Fault& f : faults_)
    if (f.What == op && (n == f.Nth || (f.Repeat && n > f.Nth))) return f.Error;
  return 0;
}

// Runs the hooks set for the call Enter has just counted. The console output functions use Enter
// alone, so hooks fire for the operations that go through Call.
void MemoryPlatform::Leave(Op op) {
  const int n = calls_[size_t(op)];
  for (const Hook& h : hooks_)
    if (h.What == op && h.Nth == n) h.Action();
}

Entry* MemoryPlatform::Lookup(const char* name) {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// Resolves symlinks until something else is reached. Targets are looked up as full keys, not
// relative to the entered folder. A chain of 16 links still resolves; a 17th, or a target that is
// absent, gives null.
Entry* MemoryPlatform::Follow(const char* name) {
  Entry* entry = Lookup(name);
  for (int hops = 0; entry && entry->Kind == EntryKind::Symlink; ++hops) {
    if (hops == MaxLinkHops) return nullptr;
    entry = Lookup(entry->Target.c_str());
  }
  return entry;
}

void MemoryPlatform::EndRun(int code, bool runError, bool capped, uintptr_t where) {
  // Without an active RunFunction there is nowhere to jump to, so the process is stopped with a
  // message.
  if (!jump_) {
    std::fprintf(stderr, "memory platform: the run ended (code %d) outside RunFunction()\n", code);
    std::abort();
  }
  exit_.Code = code;
  exit_.RunError = runError;
  exit_.Capped = capped;
  exit_.Where = where;
  // Does not return: the callers' remaining statements are skipped, so clean-up and the report
  // line have to come before EndRun.
  std::longjmp(*jump_, 1);
}

// Drops the temporary files that were neither renamed nor erased. The node is compared as well as
// the name, so a file that a test has since put under the same name stays.
void MemoryPlatform::RemoveUnfinished() {
  for (const auto& [name, node] : unfinished_) {
    Entry* entry = Lookup(name.c_str());
    if (entry && entry->Node == node) entries_.erase(name);
  }
  unfinished_.clear();
}

void MemoryPlatform::Record(ConsoleEvent event) {
  // Callers record the event before they change the screen, so AtX and AtY tell where the cursor
  // stood when the call began.
  event.AtX = screen_->X;
  event.AtY = screen_->Y;
  transcript_.push_back(std::move(event));
}

// ---- Runner ------------------------------------------------------------------------------

RunResult RunFunction(void (*body)()) {
  MemoryPlatform& m = Mem();
  std::jmp_buf buffer;
  // The earlier target is put back afterwards, so a body may itself call RunFunction.
  std::jmp_buf* volatile outer = m.jump_;
  volatile size_t reportStart = m.stdout_.size();
  // Changed after setjmp, so it has to be volatile: an ordinary local changed in between has no
  // reliable value after a longjmp.
  volatile bool returned = false;
  m.exit_ = MemoryPlatform::Exit{};
  m.jump_ = &buffer;
  if (setjmp(buffer) == 0) {
    body();
    returned = true;
  }
  m.jump_ = outer;
  RunResult result;
  result.ExitCode = m.exit_.Code;
  result.RunError = m.exit_.RunError;
  result.Capped = m.exit_.Capped;
  result.Returned = returned;
  result.Where = m.exit_.Where;
  // stdout_ collects the text of all runs since Reset; the report is only the part this run added.
  result.Report = m.stdout_.substr(reportStart);
  return result;
}

namespace {
void StubBody() { StubMain(); }
}  // namespace

RunResult RunStub() {
  // The stub's state is global and outlives a run, so it is reset before each one.
  ResetState();
  return RunFunction(&StubBody);
}

}  // namespace qrxtest

// ---- platform.h ------------------------------------------------------------------------

using qrxtest::ConsoleEvent;
using qrxtest::Entry;
using qrxtest::EntryKind;
using qrxtest::FileNode;
using qrxtest::Mem;
using qrxtest::MemoryPlatform;
using qrxtest::Op;

namespace {

// The handle of an open file, or null with the error in *error.
MemoryPlatform::Handle* HandleOf(const PlatformFile* file, int* error) {
  // The two errors differ on purpose: a file not marked open is ErrFileNotOpen, one marked open
  // whose handle is unknown is ErrInvalidHandle. FileClose relies on the difference.
  if (!file->Open) {
    *error = ErrFileNotOpen;
    return nullptr;
  }
  auto& handles = Mem().handles_;
  auto it = handles.find(file->Handle);
  if (it == handles.end()) {
    *error = ErrInvalidHandle;
    return nullptr;
  }
  *error = 0;
  return &it->second;
}

// The name a handle's calls are logged under.
std::string PathOf(const PlatformFile* file) {
  int error;
  MemoryPlatform::Handle* h = HandleOf(file, &error);
  return h ? h->Path : "(not open)";
}

// Gives the file a fresh handle at position 0, for writing or for reading but not both; FileCreate
// adds reading afterwards. The handle shares the node, so the contents stay reachable after the
// name is erased or replaced.
void OpenHandle(PlatformFile* file, const std::shared_ptr<FileNode>& node, bool write, const char* name,
                const std::string& path) {
  MemoryPlatform& m = Mem();
  int32_t handle = m.nextHandle_++;
  m.handles_[handle] = MemoryPlatform::Handle{node, 0, write, path, !write};
  file->Handle = handle;
  file->Open = 1;
  file->Name = name;
}

// A new empty file under `path`, replacing the entry standing there.
int CreateEntry(PlatformFile* file, const std::string& path, const char* forName) {
  MemoryPlatform& m = Mem();
  if (m.cwdReadOnly_) return ErrAccessDenied;
  // Lookup, not Follow: a symlink under the name is itself replaced and its target stays
  // untouched. The new node likewise leaves other hard links to the old file as they were.
  Entry* old = m.Lookup(path.c_str());
  if (old && old->Kind == EntryKind::Directory) return ErrAccessDenied;
  if (old && old->Kind == EntryKind::File && old->Node->ReadOnly) return ErrAccessDenied;
  auto node = std::make_shared<FileNode>();
  m.entries_[path] = Entry{EntryKind::File, node, {}};
  OpenHandle(file, node, true, forName, path);
  return 0;
}

// Runs an operation's body between Enter (counted, maybe failed by an
// injected fault) and Leave (the hooks of that call).
template <typename Body>
int Call(Op op, Body body) {
  MemoryPlatform& m = Mem();
  int result = m.Enter(op);
  if (result == 0) result = body();
  // Reached after a failed call as well, so hooks also run when a fault was injected. A body that
  // ends the run jumps past it.
  m.Leave(op);
  return result;
}

}  // namespace

const char* OwnExecutablePath() { return Mem().selfPath_.c_str(); }

// Ends the run without a report line and, unlike RunError, without removing unfinished temporary
// files.
void Halt(int exitCode) { Mem().EndRun(exitCode, false, false, 0); }

void RunError(int errorNumber, uintptr_t where) {
  // Has to come first, because EndRun does not return.
  Mem().RemoveUnfinished();
  char line[64];
  std::snprintf(line, sizeof line, "Run time error  %d at 0x%08X\r\n", errorNumber,
                unsigned(uint32_t(where)));
  Mem().stdout_.append(line);
  Mem().EndRun(errorNumber, true, false, where);
}

// Must not be inlined: the return address is then the place of the check, and that is what the
// report shows. Inlined, it would be the address its caller returns to.
__attribute__((noinline)) void IoCheck(int error) {
  if (error != 0) RunError(error, uintptr_t(__builtin_return_address(0)));
}

// ---- Console ---------------------------------------------------------------------------------

void ConsoleInit() {
  MemoryPlatform& m = Mem();
  ++m.consoleInits_;
  m.Record(ConsoleEvent{ConsoleEvent::Init, {}});
}

int ConsoleWrite(const uint8_t* text, uint16_t length) {
  MemoryPlatform& m = Mem();
  if (int e = m.Enter(Op::ConsoleWrite)) return e;
  m.Record(ConsoleEvent{ConsoleEvent::Write, std::string(reinterpret_cast<const char*>(text), length)});
  for (uint16_t i = 0; i < length; ++i) ScreenPut(m.screen_.get(), text[i]);
  return 0;
}

int ConsoleWriteChar(uint32_t codePoint, uint8_t width) {
  MemoryPlatform& m = Mem();
  // Shares its count with ConsoleWrite, so a fault on the nth write counts both kinds together.
  if (int e = m.Enter(Op::ConsoleWrite)) return e;
  uint8_t utf8[4];
  m.Record(ConsoleEvent{ConsoleEvent::Write, std::string(reinterpret_cast<const char*>(utf8), Utf8Encode(codePoint, utf8))});
  ScreenPutChar(m.screen_.get(), codePoint, width);
  return 0;
}

int ConsoleLineEnd() {
  MemoryPlatform& m = Mem();
  if (int e = m.Enter(Op::LineEnd)) return e;
  m.Record(ConsoleEvent{ConsoleEvent::LineEnd, {}});
  ScreenLineEnd(m.screen_.get());
  return 0;
}

int ConsoleGotoXY(int column, int row) {
  MemoryPlatform& m = Mem();
  if (int e = m.Enter(Op::Goto)) return e;
  ConsoleEvent event{ConsoleEvent::Goto, {}};
  event.X = column;
  event.Y = row;
  m.Record(std::move(event));
  ScreenGoto(m.screen_.get(), column, row);
  return 0;
}

int ConsoleWhereX() { return Mem().screen_->X; }
int ConsoleWhereY() { return Mem().screen_->Y; }

int ConsoleClearEol() {
  MemoryPlatform& m = Mem();
  if (int e = m.Enter(Op::ClearEol)) return e;
  m.Record(ConsoleEvent{ConsoleEvent::ClearEol, {}});
  ScreenClearEol(m.screen_.get());
  return 0;
}

int ConsoleTextColor(uint8_t colour) {
  MemoryPlatform& m = Mem();
  if (int e = m.Enter(Op::TextColour)) return e;
  ConsoleEvent event{ConsoleEvent::Colour, {}};
  event.Value = colour;
  m.Record(std::move(event));
  m.screen_->Colour = colour;
  return 0;
}

// ---- Keyboard ---------------------------------------------------------------------------------

int KeyRead(uint8_t* key) {
  return Call(Op::KeyRead, [&]() -> int {
    MemoryPlatform& m = Mem();
    // When the typed keys are used up the read fails instead of waiting, and NoKey marks the place
    // in the transcript.
    if (m.keyPos_ >= m.keys_.size()) {
      m.Record(ConsoleEvent{ConsoleEvent::NoKey, {}});
      return ErrDiskReadError;
    }
    *key = uint8_t(m.keys_[m.keyPos_++]);
    ConsoleEvent event{ConsoleEvent::Key, {}};
    event.Value = *key;
    m.Record(std::move(event));
    return 0;
  });
}

// ---- Files ------------------------------------------------------------------------------------

int FileOpenRead(PlatformFile* file, const char* given) {
  const std::string path = Mem().InFolder(given);
  const char* name = path.c_str();
  // Logged before Call, so an attempt that fails still appears in the log.
  Mem().Log(std::string("Open ") + name);
  return Call(Op::Open, [&]() -> int {
    // Opening goes through symlinks, while creating, erasing and renaming act on the name itself.
    Entry* entry = Mem().Follow(name);
    if (!entry) return ErrFileNotFound;
    if (entry->Kind == EntryKind::Directory) return ErrAccessDenied;
    OpenHandle(file, entry->Node, false, given, name);
    return 0;
  });
}

int FileCreate(PlatformFile* file, const char* given) {
  const std::string name = Mem().InFolder(given);
  Mem().Log("Create " + name);
  return Call(Op::Create, [&] {
    const int error = CreateEntry(file, name, given);
    if (error == 0) Mem().handles_[file->Handle].Read = true;  // reads back what it wrote
    return error;
  });
}

int FileCreateTemp(PlatformFile* file, const char* forName) {
  MemoryPlatform& m = Mem();
  char name[sizeof file->TempName];
  int result = Call(Op::CreateTemp, [&]() -> int {
    if (m.cwdReadOnly_) return ErrAccessDenied;
    // Skips numbers whose name is taken, by a link or a directory too, so a temporary file never
    // replaces an existing entry.
    do std::snprintf(name, sizeof name, "qrx-%06u.tmp", unsigned(++m.tempCounter_));
    while (m.Lookup(m.InFolder(name).c_str()));
    int error = CreateEntry(file, m.InFolder(name), forName);
    if (error == 0) {
      std::memcpy(file->TempName, name, std::strlen(name) + 1);
      // Kept with its node until FileRename or FileErase removes it; what is still listed when a
      // run-time error ends the run is deleted by RemoveUnfinished.
      m.unfinished_[m.InFolder(name)] = m.handles_[file->Handle].Node;
      if (m.tempsKeepNothing_) file->KeepsNothing = 1;
    }
    return error;
  });
  // Logged after the call, since the name is chosen inside it.
  m.Log("CreateTemp " + std::string(result == 0 ? file->TempName : "(failed)") + " for " + forName);
  return result;
}

int FileRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got) {
  *got = 0;
  return Call(Op::Read, [&]() -> int {
    MemoryPlatform& m = Mem();
    int error;
    MemoryPlatform::Handle* h = HandleOf(file, &error);
    if (!h) return error;
    if (!h->Read) return ErrFileNotOpenForInput;
    const std::string& bytes = h->Node->Bytes;
    size_t n = 0;
    // The test also keeps the subtraction from wrapping when a seek has gone past the end. Nothing
    // left to read is no error: the call returns 0 with *got at 0.
    if (h->Pos < bytes.size()) n = std::min<size_t>(count, bytes.size() - h->Pos);
    // A chunk limit makes reads come back short: with a limit of 5 and 12 bytes left, large reads
    // return 5, 5, 2 and then 0.
    if (m.readChunk_ != 0) n = std::min<size_t>(n, m.readChunk_);
    if (n != 0) std::memcpy(buffer, bytes.data() + h->Pos, n);
    h->Pos += uint32_t(n);
    *got = uint16_t(n);
    return 0;
  });
}

int FileWrite(PlatformFile* file, const void* buffer, uint16_t count) {
  Mem().Log("Write " + PathOf(file));
  return Call(Op::Write, [&]() -> int {
    MemoryPlatform& m = Mem();
    int error;
    MemoryPlatform::Handle* h = HandleOf(file, &error);
    if (!h) return error;
    if (!h->Write) return ErrFileNotOpenForOutput;
    uint64_t n = count;
    bool full = false, capped = false;
    // A full disk takes what fits and then reports the error: with 10 bytes free a write of 16
    // stores 10 and returns ErrDiskWriteError.
    if (m.diskFree_ && n > *m.diskFree_) n = *m.diskFree_, full = true;
    // The cap counts the bytes of all files together and is applied after the disk limit. Reaching
    // it exactly is allowed: with a cap of 100 and 90 written, 10 more pass, while 16 store 10 and
    // end the run.
    if (m.writeCap_ && m.bytesWritten_ + n > *m.writeCap_) n = *m.writeCap_ - m.bytesWritten_, capped = true;
    std::string& bytes = h->Node->Bytes;
    // A position past the end, left by a seek, is filled up with zero bytes first, which also
    // keeps the size difference below from wrapping.
    if (bytes.size() < h->Pos) bytes.resize(h->Pos, '\0');
    // Overwrites where old bytes exist and appends the rest: 4 bytes at position 8 of a 10-byte
    // file replace 2 and leave 12.
    bytes.replace(h->Pos, std::min<size_t>(n, bytes.size() - h->Pos), static_cast<const char*>(buffer), n);
    h->Pos += uint32_t(n);
    m.bytesWritten_ += n;
    if (m.diskFree_) *m.diskFree_ -= n;
    if (capped) {
      char line[64];
      std::snprintf(line, sizeof line, "Run time error  %d at 0x%08X\r\n", m.capError_, 0u);
      m.stdout_.append(line);
      m.RemoveUnfinished();
      // Calls EndRun directly rather than RunError so that the result is marked as capped.
      m.EndRun(m.capError_, true, true, 0);
    }
    return full ? int(ErrDiskWriteError) : 0;
  });
}

int FileSeek(PlatformFile* file, uint32_t position) {
  return Call(Op::Seek, [&]() -> int {
    int error;
    MemoryPlatform::Handle* h = HandleOf(file, &error);
    if (!h) return error;
    // Not checked against the size: past the end, reads get nothing and a write fills the gap.
    h->Pos = position;
    return 0;
  });
}

int FileClose(PlatformFile* file) {
  Mem().Log("Close " + PathOf(file));
  return Call(Op::Close, [&]() -> int {
    int error;
    if (!HandleOf(file, &error)) {
      // A handle the platform no longer knows also clears the open mark, so a second close reports
      // ErrFileNotOpen. If a fault is injected the body does not run and the file stays open.
      if (error == ErrInvalidHandle) file->Open = 0;
      return error;
    }
    Mem().handles_.erase(file->Handle);
    file->Open = 0;
    return 0;
  });
}

int FileSetTime(PlatformFile* file, uint32_t dosDateTime) {
  Mem().Log("SetTime " + PathOf(file));
  return Call(Op::SetTime, [&]() -> int {
    int error;
    MemoryPlatform::Handle* h = HandleOf(file, &error);
    if (!h) return error;
    h->Node->DosTime = dosDateTime;
    return 0;
  });
}

int FileSetAttr(PlatformFile* file, uint16_t attributes) {
  Mem().Log("SetAttr " + PathOf(file));
  return Call(Op::SetAttr, [&]() -> int {
    int error;
    MemoryPlatform::Handle* h = HandleOf(file, &error);
    if (!h) return error;
    h->Node->Attr = attributes;
    // Bit 0 is the read-only attribute: 0x21 sets the flag, 0x20 clears it. CreateEntry then
    // refuses to replace the file; erasing, renaming and writes through an open handle do not look
    // at it.
    h->Node->ReadOnly = (attributes & 1) != 0;
    return 0;
  });
}

int FileErase(const char* given) {
  const std::string path = Mem().InFolder(given);
  const char* name = path.c_str();
  Mem().Log(std::string("Erase ") + name);
  return Call(Op::Erase, [&]() -> int {
    MemoryPlatform& m = Mem();
    // The name itself is removed: erasing a symlink leaves its target, and erasing one hard link
    // leaves the others.
    Entry* entry = m.Lookup(name);
    if (!entry) return ErrFileNotFound;
    if (m.cwdReadOnly_ || entry->Kind == EntryKind::Directory) return ErrAccessDenied;
    m.entries_.erase(name);
    m.unfinished_.erase(name);
    return 0;
  });
}

int FileRename(const char* givenFrom, const char* givenTo) {
  const std::string fromPath = Mem().InFolder(givenFrom), toPath = Mem().InFolder(givenTo);
  const char* from = fromPath.c_str();
  const char* to = toPath.c_str();
  Mem().Log(std::string("Rename ") + from + " to " + to);
  return Call(Op::Rename, [&]() -> int {
    MemoryPlatform& m = Mem();
    Entry* source = m.Lookup(from);
    if (!source) return ErrFileNotFound;
    if (m.cwdReadOnly_) return ErrAccessDenied;
    Entry* target = m.Lookup(to);
    if (target && target->Kind == EntryKind::Directory) return ErrAccessDenied;
    // From here on the file counts as finished, so an error later in the run no longer deletes it.
    m.unfinished_.erase(from);
    if (source == target) return 0;
    // Moved out before the erase, which would destroy what source points to. The assignment then
    // replaces a file or link standing under the new name.
    Entry moved = std::move(*source);
    m.entries_.erase(from);
    m.entries_[to] = std::move(moved);
    return 0;
  });
}

bool FileCanHoldName(const char* storedName, uint8_t length) {
  // SystemsRefusingName gives a set of bits, one or more for the systems that refuse the name;
  // only those of the system being imitated count.
  return (SystemsRefusingName(storedName, length) & Mem().NameSystem()) == 0;
}

int FileEnterFolder(const char* folder, uint8_t make) {
  MemoryPlatform& m = Mem();
  m.Log(std::string("EnterFolder ") + folder + (make ? " (make)" : ""));
  return Call(Op::EnterFolder, [&]() -> int {
    // Component by component; a link or a file where a folder must be stops it.
    std::string path;
    // For "a/b" this looks up "a", then "a/b", and leaves folder_ as "a/b/". Folders made before a
    // later component fails remain, but folder_ changes only when the whole path has succeeded.
    for (const char* p = folder; *p != 0;) {
      const char* end = std::strchr(p, '/');
      const std::string component = end ? std::string(p, end) : std::string(p);
      p = end ? end + 1 : p + component.size();
      path += component;
      Entry* entry = m.Lookup(path.c_str());
      if (entry == nullptr) {
        if (!make) return ErrPathNotFound;
        if (m.cwdReadOnly_) return ErrAccessDenied;
        m.entries_[path] = Entry{EntryKind::Directory, nullptr, {}};
      } else if (entry->Kind != EntryKind::Directory) {
        return ErrAccessDenied;
      }
      path += '/';
    }
    m.folder_ = path;
    return 0;
  });
}

NameKind FileNameKind(const char* given, const PlatformFile* self) {
  MemoryPlatform& m = Mem();
  const std::string path = m.InFolder(given);
  const char* name = path.c_str();
  // The kind is that of the name itself, so a link to a directory is not NameDirectory and a
  // dangling link is still present.
  Entry* entry = m.Lookup(name);
  if (!entry) return NameAbsent;
  if (entry->Kind == EntryKind::Directory) return NameDirectory;
  if (self) {
    int error;
    MemoryPlatform::Handle* h = HandleOf(self, &error);
    Entry* resolved = m.Follow(name);
    // Compares nodes, not paths, so a symlink or a hard link to the running archive is recognised
    // under whatever name it has. If self is not open the name counts as plain.
    if (h && resolved && resolved->Kind == EntryKind::File && resolved->Node == h->Node) return NameSelf;
  }
  return NamePlain;
}
