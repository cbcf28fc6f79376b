#include "output/entry_lifecycle.h"

#include "control/console_text.h"
#include "control/list_file.h"
#include "decode/crc32.h"
#include "format/names.h"
#include "output/run_summary.h"

namespace {

const char LeftText[] = "100 % left to decompress.  ";
const char SkipText[] = "100 % left to \"SKIP\".  ";
const char Question[] = "Already exist !   Overwrite <Yes/No/Always yes> ";

void ToColumn(int column) { IoCheck(ConsoleGotoXY(column, ConsoleWhereY())); }

// The name at the cursor; a long one gets a row of its own, and what
// follows for this entry stands at column 20 of the row below.
void ShowName() {
  const ShortString& name = State.EntryName;
  IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(name.Chars), name.Length));
  if (name.Length >= LongNameLength) IoCheck(ConsoleLineEnd());
  ToColumn(StatusColumn);
}

// What stands under an entry's name, looked at once per entry. A name the
// stub must not create is refused: one that would leave the current
// directory or is no plain file name, the running archive itself, and the
// entry list file, which the summary removes at the end of the run. Where
// nothing stands, the entry's file is made under the name in the same step
// (Made); Absent is a name where nothing stands and that could not be made.
enum Standing { Refused, Made, Absent, Existing, Directory };

Standing Inspect(const ShortString& name) {
  // The list file's name in any case: the same file where case does not count.
  if (!IsSafeName(name) || IsListFileName(name.Chars, name.Length)) return Refused;
  if (FileCreateNew(&State.OutFile, name.Chars) == ErrNone) return Made;
  switch (FileNameKind(name.Chars, &State.ArchiveFile)) {
    case NameAbsent: return Absent;
    case NameDirectory: return Directory;
    case NameSelf: return Refused;
    default: return Existing;
  }
}

// The current entry's output. Where nothing stood under its name, it has
// been made under that name (Made); otherwise it is made under a temporary
// name, so that what stands there is replaced only by an intact entry. A
// run that ends abnormally leaves neither partly written: the platform
// removes it.
int CreateOutput(Standing standing) {
  return standing == Made ? int(ErrNone) : FileCreateTemp(&State.OutFile);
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
  IoCheck(ConsoleGotoXY(1, ConsoleWhereY()));
  ShowName();
  const Standing standing = Inspect(State.EntryName);
  if (standing == Refused) {
    State.SkipEntry = true;
    Say(SkipText);
  } else {
    Say(LeftText);
    if (standing >= Existing) AskOverwrite();  // over the status text
  }
  if (!State.SkipEntry) {
    int error = standing == Directory ? int(ErrAccessDenied) : CreateOutput(standing);
    if (error != 0) ReportCreateError(error, startX, startY);
  }
  State.EntrySize = size;
}

void FinishEntry() {
  do {
    State.CrcAcc = FinishCrc(State.CrcAcc);
    ToColumn(StatusColumn);
    const bool intact = State.CrcAcc == State.EntryCrc;
    if (intact) {
      Say("Done !");
    } else {
      Say("CRC ERROR !");
      ++State.ErrorCount;
    }
    IoCheck(ConsoleClearEol());
    LineEnd();

    if (!State.SkipEntry) {
      PlatformFile* out = &State.OutFile;
      if (State.OutFill > 0) IoCheck(FileWrite(out, State.OutBuf, uint16_t(State.OutFill)));
      FileSetTime(out, State.EntryTime);  // a file system without times is no reason to stop
      IoCheck(FileClose(out));
      const bool underTemp = out->TempName[0] != 0;
      if (intact) {
        // Only now does an entry written under a temporary name take its
        // own, replacing what stood there (a link itself, never its target).
        if (underTemp) IoCheck(FileRename(out->TempName, State.EntryName.Chars));
        FileSetAttr(State.EntryName.Chars, State.EntryAttr);
      } else {
        // Only what this entry wrote goes; a file that stood under the name
        // stays as it was.
        IoCheck(FileErase(underTemp ? out->TempName : State.EntryName.Chars));
      }
    }
    State.CrcAcc = 0xFFFFFFFFu;
    State.OutFill = 0;
    State.EntryDone = 0;
    IoCheck(ConsoleGotoXY(1, ConsoleWhereY()));

    ++State.EntryIndex;
    if (State.EntryIndex > State.EntryCount) RunSummary();

    int32_t size = ReadEntryRecord();
    ShowName();
    State.SkipEntry = false;
    const Standing standing = Inspect(State.EntryName);
    if (standing == Refused) {
      State.SkipEntry = true;
    } else {
      if (standing >= Existing && !State.OverwriteAll) AskOverwrite();
      if (State.OverwriteAll) State.SkipEntry = false;
    }
    if (!State.SkipEntry) {
      if (standing == Directory) IoCheck(ErrAccessDenied);  // a directory cannot be replaced
      IoCheck(CreateOutput(standing));
    }
    ToColumn(StatusColumn);
    if (State.SkipEntry)
      Say(SkipText);
    else
      Say(LeftText);
    State.EntrySize = size;
  } while (State.EntrySize == 0);  // an empty entry is complete at once
}
