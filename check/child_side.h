// The child's side of a check: every check runs in a process of its own, and
// this is how that process tells the parent what happened. One line per
// report on stdout, written whole, so lines from several threads never mix:
//   call NAME / back NAME   an export was entered / left (for a timeout's reason)
//   warn TEXT / info TEXT   a judgement call, a figure
//   progress TEXT           for a terminal, while a long check runs
//   result VERDICT [REASON] the check's end: PASS, FAIL, SKIP or CRASH
// A fault nobody handled becomes a CRASH naming the export that was running.
#pragma once

#include <string>

// Installs the fault filter; call first thing in the child.
void StartChildSide();

void ReportLine(const std::string& line);
void ReportWarning(const std::string& text);
void ReportInfo(const std::string& text);
void ReportProgress(const std::string& text);
// Ends the child at once after its result: a plug-in thread stuck in a call
// must not keep the process from ending.
[[noreturn]] void ReportResultAndEnd(const char* verdict, const std::string& reason);

// Names the export the calling thread is inside; nullptr when it leaves.
// `announce` also tells the parent (off for the many calls of a soak).
void EnterExport(const char* name, bool announce);
void LeaveExport(const char* name, bool announce);
