#include "run_summary.h"

#include "../control/extraction_state.h"
#include "../control/list_file.h"

namespace {

template <unsigned N>
void Say(const char (&text)[N]) {
  IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(text), N - 1));
}

void SayNumber(int32_t value) {
  char text[12];
  uint8_t length = FormatInt32(value, text);
  IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(text), length));
}

}  // namespace

void RunSummary() {
  if (State.ErrorCount == 0) {
    Say("All files OK !");
  } else {
    SayNumber(State.ErrorCount);
    Say(" Errors found !");
  }
  IoCheck(ConsoleLineEnd());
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
  IoCheck(ConsoleLineEnd());
  IoCheck(ConsoleTextColor(ColourLightGrey));
  Say(" ");
  Halt(1);
}
