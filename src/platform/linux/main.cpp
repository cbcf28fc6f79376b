#include "control/startup.h"

int main() { StubMain(); }
