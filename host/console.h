// The demo host's terminal: whether its output goes to one, its own lines,
// and Ctrl-C.
#pragma once

#include <windows.h>

#include <string>

// Buffers stdout fully, so that each fflush(stdout) is one write and Wine's
// console draws a line at a time. True when stdout is a console (a
// terminal), where one progress line may be redrawn in place.
bool PrepareConsoleOutput();
// The width of the terminal stdout shows in, in characters, as the console
// reports it now (a terminal may be resized mid-run); 0 when stdout is no
// console.
int TerminalColumns();

// From now on the first Ctrl-C (or Ctrl-Break, or SIGINT under Wine) is
// taken: it sets the flag ConsoleInterrupted reads. A second one ends the
// process as Ctrl-C does by default, for a host that hangs.
void CatchConsoleInterrupt();
// An interrupt is also posted to `window` as `message`: at once when one
// came already.
void SendInterruptsTo(HWND window, UINT message);
// From now on an interrupt only sets the flag, for work that reads it as it
// goes (a scan), which ends itself.
void PollInterrupts();
// An interrupt another process took for this one (the host that started
// it): this one's own, the first; the user's own Ctrl-C that may come with
// it, as a terminal sends one to both, is the same.
void TakePassedInterrupt();
bool ConsoleInterrupted();

// On a terminal, at once: a line that says the host is starting, before any
// of its slow start-up work (the display, the plug-in, the audio). It holds
// no line of its own: the host's next line is drawn over it, so a run
// refused on the way still says so in one line.
void SayStarting(const std::string& text);
// The starting line another process (the host that started this one) wrote
// to the same terminal, as if this one had.
void TakeStartingLine(const std::string& text);
// `line` (no "\n") as it is written to the terminal: over the starting line
// while that one shows.
std::string OverStartingLine(const std::string& line);

// One line of the host's own, "vuhost: " first, in the terminal's encoding
// (it may carry file names), after whatever printf left in stdout's buffer.
void Say(const std::string& text);
void SayError(const std::string& text);
// printf's format into a string, for lines with figures in them.
std::string Format(const char* format, double a, double b = 0, double c = 0);
// A loudness figure as the host says it: one decimal, or "-inf" where there
// is none (the C runtime writes infinity its own way).
std::string LoudnessText(double value);
