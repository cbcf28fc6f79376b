#include "output/run_summary.h"

#include "control/console_text.h"
#include "control/extraction_state.h"
#include "control/list_file.h"

void RunSummary() {
  if (State.ErrorCount == 0) {
    Say("All files OK !");
  } else {
    SayNumber(State.ErrorCount);
    Say(" Errors found !");
  }
  LineEnd();
  // Refused names are no damage, but nothing was written for them: the run
  // did not do all it was asked to.
  if (State.RefusedCount != 0) {
    SayNumber(State.RefusedCount);
    Say(" names refused, not written !");
    LineEnd();
  }
  // The list file stands in the current directory itself.
  if (State.TreeArchive) IoCheck(FileEnterFolder("", 0));
  // The list file goes only while its name is still this run's: a second
  // run in this folder may have put its own list under the name since, and
  // that one is never touched.
  if (FileNameKind(ListFileName, &State.ListFile.File) == NameSelf) IoCheck(FileErase(ListFileName));
  IoCheck(TextClose(&State.ListFile));
  Halt(State.ErrorCount == 0 && State.RefusedCount == 0 ? 0 : 1);
}

void ReportCreateError(int errorNumber, int startX, int startY) {
  SayNumber(errorNumber);
  IoCheck(ConsoleGotoXY(startX, startY));
  IoCheck(ConsoleClearEol());
  IoCheck(ConsoleTextColor(ColourLightRed));
  Say("Error while creating file !");
  LineEnd();
  IoCheck(ConsoleTextColor(ColourLightGrey));
  Say(" ");
  Halt(1);
}
