/*
 * Holds the table of checks that the rest of vucheck works from, with a lookup by name and the
 * wording for each clause. A row ties a check's function to its printed description, and most
 * figures in both come from the constants in check_bounds.h, so changing a bound there changes
 * what is printed as well. Some descriptions are put together by Printf, which means the table is
 * filled when the program starts and not at compile time. After that it is const, and pointers to
 * its rows stay good until the program ends.
 */
#include "check_table.h"

#include "check_bounds.h"
#include "check_support.h"
#include "checks.h"

#include <cstring>

// Rows are filled by position, in the order of CheckEntry's fields; unused places in needs and
// tolerances become null or 0. Needs are plain strings, so the compiler does not catch a misspelt
// one: each must equal the name of an earlier row, as load_cycles names close_releases and
// no_threads_left. A name goes unquoted into the child's command line, so it must hold no blanks.
// A new row needs kCheckCount raised: too many rows do not compile, while too few leave a row with
// a null name, which FindCheck would then compare. The runsMs of 30000 gives load_cycles 40000 ms
// under the default limit.
const CheckEntry kChecks[kCheckCount] = {
    {"imports", 1, 0, {}, "it imports only from DLLs in the system folder (read from the file, not loaded)",
     Clause::Required, "a plug-in loads wherever the host puts it", {}, CheckImports},
    {"exports", 1, 0, {},
     "the seven entry points are exported by name, undecorated, at ordinals 1 to 7 in "
     "alphabetical order, none forwarded",
     Clause::Required, "the export table", {}, CheckExports},
    {"dllmain", 1, 0, {},
     "LoadLibrary succeeds twice in a row (DllMain answers TRUE to DLL_PROCESS_ATTACH), a thread "
     "started meanwhile comes and goes, and FreeLibrary succeeds",
     Clause::Required, "load and unload", {{"a thread's attach and detach within", kCallBoundMs, "ms"}},
     CheckDllMain},
    {"init_records", 1, 0, {"exports", "dllmain"},
     Printf("InitQLXDLL, twice, fills PluginInfo with readable NUL-terminated texts (words 1 to "
            "%d set, no control characters) and PluginSettings with 1 to %ld segments per row; "
            "word 0 other than 1 is a warning",
            static_cast<int>(QLX_REQUIRED_TEXTS), kMaxSegments),
     Clause::Required, "InitQLXDLL fills both records",
     {{"each text at most", static_cast<long>(kMaxTextBytes), "bytes"},
      {"segments per row at most", kMaxSegments, ""},
      {"the call within", kCallBoundMs, "ms"}},
     CheckInitRecords},
    {"calls_return", 1, 0, {"init_records"},
     "with no meter shown, InitQLXDLL, StartVisualProzess, UpdateSpecValues, StopVisualProzess, "
     "DLLEntryPoint (thread attach and detach) and CloseQLXDLL each return",
     Clause::Required, "each export returns when its work is done",
     {{"each call within", kCallBoundMs, "ms"}}, CheckCallsReturn},
    {"stdcall", 1, 0, {"calls_return"},
     "each entry point takes exactly its argument bytes off the stack, as stdcall does (measured "
     "from the stack pointer after the call; for the three without arguments cdecl is the same)",
     Clause::Required, "the calling convention", {}, CheckStdcall},
    {"return_values", 1, 0, {"calls_return"},
     "each entry point returns the interface's fixed value: ShowDLLQLXWindow and "
     "UpdateSpecValues 0, the other five 1",
     Clause::Required, "the fixed return values", {}, CheckReturnValues},
    {"close_releases", 1, 0, {"calls_return"},
     "after a session of InitQLXDLL, the meter shown, StartVisualProzess, UpdateSpecValues, "
     "StopVisualProzess, the meter closed, CloseQLXDLL and FreeLibrary, nothing of the "
     "plug-in's is left: no GDI object its window showed (the class's brush, the controls' "
     "bitmaps), no GDI or USER object it made itself (its calls to the creators in gdi32 and "
     "user32 are watched), no window or class with its procedure in the library; and the "
     "process holds no more GDI objects, USER objects, handles or heap bytes than before it "
     "(the second of two sessions is counted)",
     Clause::Required, "nothing of the plug-in outlives it",
     {{"heap bytes the system may keep of a session", kSessionHeapNoise, "bytes"}},
     CheckCloseReleases},
    {"show_loop", 2, 0, {"calls_return"},
     "ShowDLLQLXWindow shows a window on the calling thread and runs a loop there that takes "
     "messages, returns on a close request (WM_CLOSE) and keeps the window; a click on its first "
     "button is taken as its own dismissal (a warning if that does not end it)",
     Clause::Required, "ShowDLLQLXWindow stays in the meter's loop until it is dismissed",
     {{"the window appears within", kWindowAppearsMs, "ms"},
      {"the loop ends within", kLoopEndsMs, "ms of a close request"},
      {"it answers a message within", kCallBoundMs, "ms"}},
     CheckShowLoop},
    {"show_second", 2, 0, {"show_loop"},
     "a ShowDLLQLXWindow from another thread while the meter's loop runs returns, and the first "
     "loop goes on",
     Clause::LeftOpen,
     "what a second ShowDLLQLXWindow from another thread does while a first runs is the "
     "implementer's choice",
     {{"the second call within", kSecondShowBoundMs, "ms"}}, CheckShowSecond},
    {"update_bound", 2, 0, {"show_loop", "calls_return"},
     "UpdateSpecValues from another thread returns before any window, while the loop runs, after "
     "it ended with the host serving messages and with the host's thread taking none",
     Clause::Required, "UpdateSpecValues from another thread returns",
     {{"each update within", kUpdateBoundMs, "ms"}}, CheckUpdateBound},
    {"bad_input", 2, 0, {"show_loop", "calls_return"},
     "levels out of range (negative, above the segments, the extremes) and a null text to "
     "UpdateSpecValues do no harm: every call returns and the loop still ends on a close request",
     Clause::Required, "a level is clamped; the text's value has no influence",
     {{"each update within", kUpdateBoundMs, "ms"}}, CheckBadInput},
    {"null_records", 2, 0, {"show_loop", "calls_return"},
     "InitQLXDLL with null records and UpdateSpecValues with a null SpecValues do no harm",
     Clause::OutsideContract,
     "a null or short record is outside the contract: the host's addresses are not validated",
     {{"each call within", kCallBoundMs, "ms"}}, CheckNullRecords},
    {"quit_passed", 2, 0, {"show_loop"},
     "a WM_QUIT that reaches the meter's loop ends ShowDLLQLXWindow and is posted again with "
     "its exit code, for the host's own loop",
     Clause::Required, "the loop dispatches every message of its thread",
     {{"the loop ends within", kLoopEndsMs, "ms"}}, CheckQuitPassed},
    {"update_threads", 3, kUpdateSoakMs, {"update_bound"},
     Printf("%d threads call UpdateSpecValues for %lu s while the loop runs; all stop in time, "
            "the loop then ends on a close request; prints the mean and worst update time",
            kUpdateThreads, static_cast<unsigned long>(kUpdateSoakMs / 1000)),
     Clause::Required, "UpdateSpecValues from several threads at once",
     {{"the threads stop within", kUpdateBoundMs, "ms"}}, CheckUpdateThreads},
    {"host_classes", 3, 0, {"show_loop"},
     "with the host's own window classes of the names its meter's windows use registered "
     "first, a session leaves them and their windows untouched",
     Clause::Required, "a host's class of the same name stays the host's", {}, CheckHostClasses},
    {"no_threads_left", 3, 0, {"show_loop"},
     "no thread that a session started (in any export: InitQLXDLL, ShowDLLQLXWindow, "
     "StartVisualProzess, UpdateSpecValues, StopVisualProzess, CloseQLXDLL) still runs after "
     "FreeLibrary; each left is named with the export it was started in and its start routine "
     "(the threads the system starts in the first session are not counted)",
     Clause::Required, "nothing of the plug-in outlives it",
     {{"threads end within", kThreadsEndMs, "ms of FreeLibrary"}}, CheckNoThreadsLeft},
    {"load_cycles", 3, 30000, {"close_releases", "no_threads_left"},
     Printf("%d load/unload sessions (the meter shown and closed each time) leave GDI objects, "
            "USER objects, handles and process heap flat after the first %d: a growth in every "
            "session fails, a smaller one is a warning with its figure per session",
            kLoadCycles, kWarmCycles),
     Clause::Required, "nothing of the plug-in outlives it",
     {{"sessions", kLoadCycles, ""},
      {"heap growth per session that fails", kCycleHeapLeak, "bytes"},
      {"heap growth per session that warns", kCycleHeapWarn, "bytes"}},
     CheckLoadCycles},
};

// Returns string literals, so the caller may keep the pointer and frees nothing. The same text
// goes to people and into the JSON, so a change of wording here also reaches whatever reads that
// output.
const char* ClauseName(Clause clause) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when Clause gets a new one.
    switch (clause) {
    case Clause::Required:
        return "required";
    case Clause::LeftOpen:
        // In the table, show_second alone has this clause: it watches a behaviour the interface
        // does not settle, so a shortfall there warns.
        return "left to the implementer";
    case Clause::OutsideContract:
        // null_records is the one row of this kind, as it hands over addresses the interface does
        // not promise to handle.
        return "outside the contract";
    }
    // Reached just for a value that is none of the enumerators, such as one made by a cast; the
    // caller then prints an empty text and not a null pointer.
    return "";
}

// Finds a row by its exact name, case included: "imports" gives the first row, "Imports" gives
// nullptr. The pointer leads into the table itself, so it is not owned by the caller and can be
// kept, as CheckResult does with its check.
const CheckEntry* FindCheck(const std::string& name) {
    // Bound by reference on purpose: with a copy, the address returned would be that of a loop
    // variable that is gone after the return. The comparison is between a std::string and the
    // row's characters, not between pointers. With 18 rows a walk from the top is enough, and if
    // two rows shared a name the earlier one would be found.
    for (const CheckEntry& check : kChecks)
        if (name == check.name)
            return &check;
    // An unknown name is an ordinary outcome and not an error here; the caller has to test for
    // nullptr before it uses the row.
    return nullptr;
}
