// The demo host's terminal: whether its output goes to one, and Ctrl-C.
#pragma once

#include <windows.h>

// Buffers stdout fully, so that each fflush(stdout) is one write and Wine's
// console draws a line at a time. True when stdout is a console (a
// terminal), where one progress line may be redrawn in place.
bool PrepareConsoleOutput();

// From now on the first Ctrl-C (or Ctrl-Break, or SIGINT under Wine) is
// taken: it sets the flag ConsoleInterrupted reads. A second one ends the
// process as Ctrl-C does by default, for a host that hangs.
void CatchConsoleInterrupt();
// An interrupt is also posted to `window` as `message`: at once when one
// came already.
void SendInterruptsTo(HWND window, UINT message);
bool ConsoleInterrupted();

// What a program ended by Ctrl-C exits with on a terminal: 128 + SIGINT.
constexpr int kExitInterrupted = 130;
