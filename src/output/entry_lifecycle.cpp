#include "output/entry_lifecycle.h"

#include "control/console_text.h"
#include "control/list_file.h"
#include "decode/crc32.h"
#include "format/container.h"
#include "format/name_text.h"
#include "format/names.h"
#include "output/run_summary.h"

namespace {

const char LeftText[] = "100 % left to decompress.  ";
const char SkipText[] = "100 % left to \"SKIP\".  ";
const char Question[] = "Already exist !   Overwrite <Yes/No/Always yes> ";
// The verdict of an intact entry whose name was refused: nothing was
// written, so it must not read like "Done !".
const char RefusedVerdict[] = "Refused: unsafe name !";

void ToColumn(int column) { IoCheck(ConsoleGotoXY(column, ConsoleWhereY())); }

// The name at the cursor, as stored: a UTF-8 name's characters as
// themselves, every other byte as its CP437 glyph. A long one (counted in
// bytes, never fewer than the cells it takes) gets a row of its own, and
// what follows for this entry stands at column 20 of the row below.
void ShowName() {
  const ShortString& name = State.EntryName;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(name.Chars);
  if (!NameIsUtf8(text, name.Length)) {
    IoCheck(ConsoleWrite(text, name.Length));
  } else {
    for (uint32_t i = 0; i < name.Length;) {
      uint32_t ascii = i;
      while (ascii < name.Length && text[ascii] < 0x80) ++ascii;
      if (ascii > i) {
        IoCheck(ConsoleWrite(text + i, uint16_t(ascii - i)));
        i = ascii;
        continue;
      }
      const NameChar c = NameCharAt(text + i, name.Length - i);
      IoCheck(ConsoleWriteChar(c.CodePoint, c.Width));
      i += c.Bytes;
    }
  }
  if (name.Length >= LongNameLength) IoCheck(ConsoleLineEnd());
  ToColumn(StatusColumn);
}

// The name to create from the name as stored: a UTF-8 name as it is, a
// CP437 one in UTF-8 (caf\x82.txt becomes café.txt); on a body whose files
// hold CP437 names (platform.h), the CP437 form instead. In an archive of
// the second version also its folder part and whether it is a folder entry
// (the folder bit on an entry without data: one with data is a file).
void TakeDiskName(int32_t size) {
  const ShortString& name = State.EntryName;
  ShortString& disk = State.DiskName;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(name.Chars);
  uint32_t length = name.Length;
#if defined(QRX_FILES_TAKE_CP437_NAMES)
  length = NameToCp437(text, length, reinterpret_cast<uint8_t*>(disk.Chars));
#else
  if (NameIsUtf8(text, length))
    __builtin_memcpy(disk.Chars, name.Chars, length);
  else
    length = Cp437NameToUtf8(text, length, reinterpret_cast<uint8_t*>(disk.Chars), sizeof disk.Chars - 1);
#endif
  disk.Length = uint8_t(length);
  disk.Chars[length] = 0;
  State.DiskBaseAt = 0;
  State.DiskFolder.Length = 0;
  State.EntryIsFolder = State.TreeArchive && (State.EntryAttr & AttrDirectory) != 0 && size == 0;
  if (State.TreeArchive) {
    for (uint32_t i = 0; i < length; ++i)
      if (disk.Chars[i] == '/') State.DiskBaseAt = uint8_t(i + 1);
    if (State.DiskBaseAt > 0) {
      State.DiskFolder.Length = uint8_t(State.DiskBaseAt - 1);
      __builtin_memcpy(State.DiskFolder.Chars, disk.Chars, State.DiskFolder.Length);
    }
  }
  State.DiskFolder.Chars[State.DiskFolder.Length] = 0;
}

// The entry's last component: the name its file takes in its folder.
const char* BaseName() { return State.DiskName.Chars + State.DiskBaseAt; }

// What stands under an entry's name, looked at once per entry. A name the
// stub must not create is refused: one that would leave the current
// directory or is no plain file name, the running archive itself, and the
// entry list file, which the summary removes at the end of the run, and a
// stored name that the system's files cannot hold as it is (a device name
// on Windows). The name looked at is the one the entry is created under;
// none (a UTF-8 form too long) is refused. In an archive of the second
// version a name is a path: its folder is entered to look, and a file or a
// link where a folder must be refuses the entry; a missing folder makes it
// Missing (absent, its folder made when it is written). Otherwise the
// folder stays entered from here on: the entry is asked about and written
// in that folder, whatever is planted under the path's names meanwhile. A
// folder entry is never asked about: it is made if missing.
enum Standing { Refused, Missing, Absent, Existing, Directory };

Standing Inspect(const ShortString& name) {
  const bool safe = State.TreeArchive ? IsSafeEntryPath(name.Chars, name.Length) : IsSafeName(name);
  // The list file's name in any case: the same file where case does not count.
  if (name.Length == 0 || !safe || IsListFileName(name.Chars, name.Length)) return Refused;
  if (!FileCanHoldName(State.EntryName.Chars, State.EntryName.Length)) return Refused;
  if (State.TreeArchive) {
    const int error = FileEnterFolder(State.EntryIsFolder ? name.Chars : State.DiskFolder.Chars, 0);
    if (error == ErrPathNotFound) return Missing;
    if (error != ErrNone) return Refused;
    if (State.EntryIsFolder) return Absent;
  }
  switch (FileNameKind(BaseName(), &State.ArchiveFile)) {
    case NameAbsent: return Absent;
    case NameDirectory: return Directory;
    case NameSelf: return Refused;
    default: return Existing;
  }
}

// An entry's output, made under a temporary name of its own in the
// entry's folder (the one Inspect entered, or made now where it was
// missing), so that nothing stands under the entry's name until the entry
// is intact. A run that ends abnormally leaves no temporary behind: the
// platform removes it. A folder entry is its folder, made here if missing.
int CreateOutput(Standing standing) {
  if (standing == Missing) {
    const int error = FileEnterFolder(State.EntryIsFolder ? State.DiskName.Chars : State.DiskFolder.Chars, 1);
    if (error != ErrNone) return error;
  }
  if (State.EntryIsFolder) return ErrNone;
  State.OutFile.KeepsNothing = 0;
  return FileCreateTemp(&State.OutFile, State.DiskName.Chars);
}

int CreateFirstOutput(Standing standing) {
  if (standing == Directory) return ErrAccessDenied;  // the creation error's report says so
  return CreateOutput(standing);
}

// An entry that needs a byte when the archive has none left: it can only
// fail, so it is neither asked about nor made.
bool Starved(int32_t size) { return State.StreamEnded && size != 0; }

// The file steps of a finished entry that was written, all before its
// verdict is shown. An intact entry's file is completed and stamped while
// it is open (the rest of the buffer, date and time, attributes: never by
// name, so that a link planted under the name is never followed), closed,
// and only then given the entry's name, replacing what stood there. A
// damaged one is closed and removed; what stood under its name stays as it
// was. Returns false when an intact entry could not take its name (another
// user's file in a sticky folder, a directory that appeared there): its
// file is removed too, and the run goes on.
bool SettleOutput(bool intact) {
  if (State.EntryIsFolder) return true;  // made when it was prepared
  PlatformFile* out = &State.OutFile;
  if (!intact) {
    IoCheck(FileClose(out));
    IoCheck(FileErase(out->TempName));
    return true;
  }
  if (State.OutFill > 0) IoCheck(FileWrite(out, State.OutBuf, uint16_t(State.OutFill)));
  FileSetTime(out, State.EntryTime);  // a file system without times is no reason to stop
  // The executable bit is the second version's; the first has none.
  FileSetAttr(out, State.TreeArchive ? State.EntryAttr : uint16_t(State.EntryAttr & ~AttrExecutable));
  IoCheck(FileClose(out));
  if (FileRename(out->TempName, BaseName()) == ErrNone) return true;
  IoCheck(FileErase(out->TempName));
  return false;
}

}  // namespace

bool IsSafeName(const ShortString& name) { return IsSafeEntryName(name.Chars, name.Length); }

void AskOverwrite() {
  ToColumn(StatusColumn);
  Say(Question);
  for (;;) {
    uint8_t key;
    IoCheck(KeyRead(&key));
    switch (key) {
      case 'y': case 'Y':
        State.SkipEntry = false;
        break;
      case 'n': case 'N':
        State.SkipEntry = true;
        break;
      case 'a': case 'A':
        State.SkipEntry = false;
        State.OverwriteAll = true;
        break;
      default:
        continue;
    }
    State.KeyChar = key;
    return;
  }
}

void PrepareFirstEntry() {
  const int startX = ConsoleWhereX();
  const int startY = ConsoleWhereY();
  State.EntryIndex = 1;
  State.EntryDone = 0;
  if (State.EntryCount == 0) RunSummary();  // an empty archive: nothing to do, nothing wrong

  int32_t size = ReadEntryRecord();
  TakeDiskName(size);
  IoCheck(ConsoleGotoXY(1, ConsoleWhereY()));
  ShowName();
  // The name is looked at also when the entry can only fail: a refused
  // name is counted as such whatever becomes of its data.
  const Standing standing = Inspect(State.DiskName);
  State.EntryRefused = standing == Refused;
  if (Starved(size)) {
    State.SkipEntry = true;  // straight to its verdict
  } else {
    if (standing == Refused) {
      State.SkipEntry = true;
      Say(SkipText);
    } else {
      Say(LeftText);
      if (standing >= Existing) AskOverwrite();  // over the status text
    }
    if (!State.SkipEntry) {
      int error = CreateFirstOutput(standing);
      if (error != 0) ReportCreateError(error, startX, startY);
    }
  }
  State.EntrySize = size;
  if (State.StreamEnded) FinishEntry();  // no stream to decode: judged at once, and the rest with it
}

void FinishEntry() {
  do {
    State.CrcAcc = FinishCrc(State.CrcAcc);
    // Complete (not cut short by the end of the archive) and undamaged.
    const bool intact = State.EntryDone == State.EntrySize && State.CrcAcc == State.EntryCrc;
    // The file steps come first: the verdict tells what happened to the
    // file, so a failure among them (a full disk on the last block) never
    // follows a "Done !".
    const bool placed = State.SkipEntry || SettleOutput(intact);
    ToColumn(StatusColumn);
    if (!intact) {
      Say("CRC ERROR !");
    } else if (State.EntryRefused) {
      Say(RefusedVerdict);
    } else if (!placed) {
      Say("Error while creating file !");  // complete and intact, but its name could not be taken
    } else {
      Say("Done !");
    }
    if (!intact || !placed) ++State.ErrorCount;
    if (State.EntryRefused) ++State.RefusedCount;  // at most EntryCount, which is 16 bits too
    IoCheck(ConsoleClearEol());
    LineEnd();

    State.CrcAcc = 0xFFFFFFFFu;
    State.OutFill = 0;
    State.EntryDone = 0;
    IoCheck(ConsoleGotoXY(1, ConsoleWhereY()));

    ++State.EntryIndex;
    if (State.EntryIndex > State.EntryCount) RunSummary();

    int32_t size = ReadEntryRecord();
    TakeDiskName(size);
    ShowName();
    State.SkipEntry = false;
    const Standing standing = Inspect(State.DiskName);
    State.EntryRefused = standing == Refused;
    if (Starved(size)) {
      State.SkipEntry = true;  // straight to its verdict
    } else {
      if (standing == Refused) {
        State.SkipEntry = true;
      } else {
        if (standing >= Existing && !State.OverwriteAll) AskOverwrite();
        if (State.OverwriteAll) State.SkipEntry = false;
      }
      // A folder under the name is asked about like anything else that
      // stands there; it cannot be replaced, so its rename fails and the
      // row says so (SettleOutput), and the run goes on.
      if (!State.SkipEntry) IoCheck(CreateOutput(standing));
      ToColumn(StatusColumn);
      if (State.SkipEntry)
        Say(SkipText);
      else
        Say(LeftText);
    }
    State.EntrySize = size;
    // An empty entry is complete at once; once the archive has ended, every
    // entry is judged here, and the last one's finish ends the run.
  } while (State.EntrySize == 0 || State.StreamEnded);
}

void ArchiveEnded() {
  State.StreamEnded = true;
  if (State.EntryIndex != 0) FinishEntry();  // an entry is prepared: it fails, and the run ends
}
