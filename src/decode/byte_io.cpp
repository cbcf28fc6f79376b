/*
 * Passes single bytes and runs through the block buffers in State, with InPos and OutFill as the
 * cursors. A partly filled OutBuf stays in memory when these functions return.
 */
#include "decode/byte_io.h"

#include "control/extraction_state.h"
#include "decode/copy_run.h"
#include "output/entry_lifecycle.h"

uint8_t ReadInByte() {
  if (State.InPos == 0 || State.InPos == BlockSize) {
    uint16_t got;
    IoCheck(FileRead(&State.ArchiveFile, State.InBuf, BlockSize, &got));
    State.InPos = 0;
    if (got == 0) ArchiveEnded();
  }
  return State.InBuf[State.InPos++];
}

void WriteOutByte(uint8_t b) {
  State.OutBuf[State.OutFill++] = b;
  if (State.OutFill == BlockSize) {
    IoCheck(FileWrite(&State.OutFile, State.OutBuf, BlockSize));
    State.OutFill = 0;
  }
}

void WriteOutRun(const uint8_t* bytes, int32_t length) {
  while (length > 0) {
    // A run may cross blocks: with OutFill at 990, a run of 25 puts 10 bytes in this block and 15
    // in the next.
    int32_t room = BlockSize - State.OutFill;
    int32_t take = length < room ? length : room;
    CopyRun(State.OutBuf + State.OutFill, bytes, size_t(take));
    State.OutFill = int16_t(State.OutFill + take);
    bytes += take;
    length -= take;
    if (State.OutFill == BlockSize) {
      IoCheck(FileWrite(&State.OutFile, State.OutBuf, BlockSize));
      State.OutFill = 0;
    }
  }
}
