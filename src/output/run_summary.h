// The two orderly ends of a run that got as far as the entries.
#ifndef QRX_OUTPUT_RUN_SUMMARY_H
#define QRX_OUTPUT_RUN_SUMMARY_H

// "All files OK !" or the number of CRC errors, then, when names were
// refused, "N names refused, not written !"; the entry list file is
// removed, unless its name has been taken by another run's list meanwhile.
// Exit code 0 when all files were intact and no name was refused, else 1.
[[noreturn]] void RunSummary();

// The first entry's file could not be created: the error number at the
// cursor, then "Error while creating file !" in light red at the start
// position. The entry list file stays. Exit code 1.
[[noreturn]] void ReportCreateError(int errorNumber, int startX, int startY);

#endif
