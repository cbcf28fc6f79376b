#include "control/startup.h"

#include "decode/window_decoder.h"
#include "control/archive_offset.h"
#include "control/console_text.h"
#include "control/extraction_state.h"
#include "control/list_file.h"
#include "format/container.h"
#include "format/version.h"

namespace {

const char BannerLine1[] =
    "QRX - archiver version " QRX_VERSION "\xE1 SFX file, unpacks into the current folder.";
const char BannerLine2[] = "Made by the QRX developers. Free to copy, share and pass on.";
const char Prompt[] = "Press almost any key to start extraction,  or ESC to quit !";
const char BadMagic[] = "CRC Error !";

// A read from the archive that must get at least one byte: fewer than asked
// is accepted, and the bytes not read keep what the target held before.
void ReadArchive(void* target, uint16_t count) {
  if (count == 0) return;
  uint16_t got = 0;
  IoCheck(FileRead(&State.ArchiveFile, target, count, &got));
  if (got == 0) IoCheck(ErrDiskReadError);
}

// Reads a little-endian number of `size` bytes over its previous value.
uint32_t ReadNumber(uint32_t previous, uint16_t size) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(previous >> (8 * i));
  ReadArchive(bytes, size);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Copies the container's directory into the entry list file, one record per
// entry. Each line is written as soon as the field after it has been read.
void SpoolDirectory() {
  TextAssign(&State.ListFile, ListFileName);
  IoCheck(TextRewrite(&State.ListFile));
  State.EntryCount = uint16_t(ReadNumber(State.EntryCount, EntryCountBytes));
  for (uint32_t i = 0; i < State.EntryCount; ++i) {
    ShortString& name = State.EntryName;
    name.Length = uint8_t(ReadNumber(name.Length, EntryNameLengthBytes));
    ReadArchive(name.Chars, name.Length);
    name.Chars[name.Length] = 0;
    State.EntrySize = int32_t(ReadNumber(uint32_t(State.EntrySize), EntrySizeBytes));
    WriteNameLine();
    State.EntryCrc = ReadNumber(State.EntryCrc, EntryCrcBytes);
    WriteSignedLine(State.EntrySize);
    State.EntryTime = ReadNumber(State.EntryTime, EntryTimeBytes);
    WriteSignedLine(int32_t(State.EntryCrc));
    State.EntryAttr = uint16_t(ReadNumber(State.EntryAttr, EntryAttrBytes));
    WriteSignedLine(int32_t(State.EntryTime));
    WriteUnsignedLine(State.EntryAttr);
  }
  IoCheck(TextReset(&State.ListFile));
}

}  // namespace

void StubMain() {
  ConsoleInit();
  State.SkipEntry = false;
  State.OverwriteAll = false;
  State.InPos = 0;
  State.OutFill = 0;
  State.CrcAcc = 0xFFFFFFFFu;
  State.ErrorCount = 0;

  LineEnd();
  Say(BannerLine1);
  LineEnd();
  Say(BannerLine2);
  LineEnd();
  LineEnd();
  Say(Prompt);
  LineEnd();

  IoCheck(KeyRead(&State.KeyChar));
  LineEnd();
  if (State.KeyChar == 27) Halt(0);

  // The executable is only ever read: opening it for writing would fail for
  // a read-only file, on read-only media, and for any running program.
  IoCheck(FileOpenRead(&State.ArchiveFile, OwnExecutablePath()));
  IoCheck(FileSeek(&State.ArchiveFile, ArchiveOffset()));
  uint8_t magic[ContainerMagicSize] = {};
  ReadArchive(magic, ContainerMagicSize);
  // Either version's magic: they differ in the version digit alone.
  State.TreeArchive = magic[ContainerVersionAt] == ContainerMagicTree[ContainerVersionAt];
  const uint8_t* expected = State.TreeArchive ? ContainerMagicTree : ContainerMagic;
  for (uint32_t i = 0; i < ContainerMagicSize; ++i) {
    if (magic[i] != expected[i]) {
      Say(BadMagic);
      LineEnd();
      Halt(1);  // a rejected archive is a failure, not a success
    }
  }

  SpoolDirectory();
  DecodeStream();
}
