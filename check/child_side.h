// The child's side of a check: every check runs in a process of its own, and
// this is how that process tells the parent what happened. One line per
// report, written whole, so lines from several threads never mix:
//   call NAME / back NAME   an export was entered / left (for a timeout's reason)
//   warn TEXT / info TEXT   a judgement call, a figure
//   progress TEXT           for a terminal, while a long check runs
//   result VERDICT [REASON] the check's end: PASS, FAIL, SKIP or CRASH
// The lines go down a pipe of their own, never the process's stdout: the
// plug-in shares stdout and stderr with the child and may write anything
// there. The pipe's handle comes in an environment variable that the child
// reads and removes before it loads the plug-in, and it is not inherited by
// processes the plug-in starts. After its result the child ends with
// kChildReportedExit; a process that ends any other way was ended by the
// plug-in, whatever it wrote.
// A fault nobody handled becomes a CRASH naming the export that was running,
// or for a thread of the plug-in's own the export it was started in.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

constexpr wchar_t kReportHandleVariable[] = L"VUCHECK_REPORT_HANDLE";
constexpr DWORD kChildReportedExit = 0x7663; // "vc": no plug-in's exit code by chance

// Installs the fault filter and takes the report pipe; call first thing in the child.
void StartChildSide();
// In vucheck's own process (--in-process): lines go to `sink`, no filter is
// installed, so a debugger sees every fault first.
using ReportSink = void (*)(void* context, const std::string& line);
void StartInProcessSide(ReportSink sink, void* context);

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

// The plug-in's image, noted at each load: a fault at an address inside it
// is named "plugin.dll+0x1a2b" even after FreeLibrary.
void NotePluginImage(HMODULE module);
bool InPluginImage(const void* address);
// "TarvikVUMeter.dll+0x1a2b", "... (after FreeLibrary)", or the bare address.
std::string PlaceOf(const void* address);

// A thread that began while an export ran and that vucheck did not start:
// the plug-in's, or the system's on its behalf.
struct BornThread {
    DWORD id;
    const char* bornIn; // the export that was running
    const void* start;  // its start routine
};
std::vector<BornThread> ThreadsBornInExports();
// A thread the plug-in created through its imports (see import_watch.h):
// named for the export the creating thread was in.
void NoteThreadBirth(DWORD id, const void* start);
// The export the calling thread is inside, or the one last entered by any.
const char* CurrentExport();
// "started in InitQLXDLL, at broken.dll+0x1234", or "" for a thread not born in one.
std::string BirthOf(DWORD thread);
// Before each FreeLibrary and at a check's end, before its result: threads
// that run the plug-in's own code are given kSettleMs to end, so a fault they
// make soon after a call is the check's on every run, not only on a slow one.
void SettlePluginThreads();
