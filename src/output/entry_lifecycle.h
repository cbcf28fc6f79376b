// The life of every output file: record read-back, the name on screen, the
// overwrite question, creation, the CRC-32 verdict, date, time and
// attributes, and the step to the next entry.
//
// Every entry is written to a fresh temporary file of its own, which is
// stamped with the entry's date, time and attributes while it is open and
// gets the entry's name only when the entry's CRC-32 has matched. So no
// file ever stands under an entry's name until it is whole and intact: a
// damaged entry, an interrupted run (a signal, a crash, a power cut) or a
// name that cannot be taken never costs a file that was there before and
// never leaves a partial file under the name.
#ifndef QRX_OUTPUT_ENTRY_LIFECYCLE_H
#define QRX_OUTPUT_ENTRY_LIFECYCLE_H

#include <stdint.h>

#include "control/extraction_state.h"

enum : int { StatusColumn = 20, LongNameLength = 15 };

// True when the name can only be a plain file in the current directory
// (IsSafeEntryName of format/names.h).
bool IsSafeName(const ShortString& name);

// The existence test asks whether anything at all stands under the name:
// a file (read-only or not), a directory, a link (dangling or not); so the
// question comes before anything is replaced.
//
// Shows the question at column 20 and waits for y, n or a (either case);
// other keys are ignored. Sets KeyChar, SkipEntry and OverwriteAll.
void AskOverwrite();

// Prepares the first entry once, after the decoder's set-up and before its
// first flag byte. Ends the run through ReportCreateError when the entry's
// file cannot be created, or through the summary when there is no entry.
void PrepareFirstEntry();

// Finishes the current entry (its last byte has been produced, or the
// archive has ended) and prepares the next non-empty one; after the last
// entry runs the summary, which ends the run. Once the archive has ended it
// does not return: every later entry that needs a byte fails as soon as
// its name is shown, and the summary follows.
void FinishEntry();

// The archive has ended (a read of the stream got nothing): the data has
// ended with it. The entry being produced fails at once, and so does every
// later one that needs a byte; empty entries are judged as usual; the
// summary ends the run. Before the first entry is prepared (the read of the
// stream's parameter byte) the end is only noted and the run goes on to
// judge the first entry by the same rule.
void ArchiveEnded();

#endif
