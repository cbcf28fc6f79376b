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
  IoCheck(TextRewrite(&State.ListFile));
  IoCheck(TextClose(&State.ListFile));
  IoCheck(FileErase(ListFileName));
  Halt(State.ErrorCount == 0 ? 0 : 1);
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
