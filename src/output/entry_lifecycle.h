// The life of every output file: record read-back, the name on screen, the
// overwrite question, creation, the CRC-32 verdict, date, time and
// attributes, and the step to the next entry.
//
// An entry whose name is free is written under that name, made in the same
// step that finds it free; one whose name is taken is written to a fresh
// temporary file of its own and gets the name only when its CRC-32 has
// matched. So a damaged entry, an interrupted run or a refused name never
// costs a file that was there before, and a damaged or interrupted entry
// leaves no file of its own behind.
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

// Finishes the current entry (its last byte has been produced) and prepares
// the next non-empty one; after the last entry runs the summary, which ends
// the run.
void FinishEntry();

#endif
