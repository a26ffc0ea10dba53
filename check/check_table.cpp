/*
 * Holds the checks as one constant table, and a lookup that finds a row by its name. The needs are
 * plain names matched as text, so renaming a check means changing each row that lists it; unused
 * slots are null pointers. The running time is added to the parent's limit: with the default 10000
 * ms, load_cycles gets 40000 ms and a row with 0 gets just the 10000. The bounds quoted in the
 * printed lines are only prose, so a change to a constant such as kCallBoundMs has to be made in
 * the text as well.
 */
#include "check_table.h"

#include "checks.h"

#include <cstring>

// Bounds used in the lines: a call 3 s, a window to appear or a loop to end
// after a close request 5 s, an update 4 s.
const CheckEntry kChecks[kCheckCount] = {
    {"imports", 1, 0, {}, "it imports only from DLLs in the system folder (read from the file, not loaded)",
     CheckImports},
    {"exports", 1, 0, {},
     "the seven entry points are exported by name, undecorated, at ordinals 1 to 7 in "
     "alphabetical order, none forwarded",
     CheckExports},
    {"dllmain", 1, 0, {},
     "LoadLibrary succeeds twice in a row (DllMain answers TRUE to DLL_PROCESS_ATTACH), a thread "
     "started meanwhile comes and goes, and FreeLibrary succeeds",
     CheckDllMain},
    {"init_records", 1, 0, {"exports", "dllmain"},
     "InitQLXDLL, twice, fills PluginInfo with readable NUL-terminated texts (words 1 to 3 set, "
     "each text at most 1024 bytes, no control characters) and PluginSettings with 1 to 64 "
     "segments per row; word 0 other than 1 is a warning",
     CheckInitRecords},
    {"calls_return", 1, 0, {"init_records"},
     "with no meter shown, InitQLXDLL, StartVisualProzess, UpdateSpecValues, StopVisualProzess, "
     "DLLEntryPoint (thread attach and detach) and CloseQLXDLL each return within 3 s",
     CheckCallsReturn},
    {"stdcall", 1, 0, {"calls_return"},
     "each entry point takes exactly its argument bytes off the stack, as stdcall does (measured "
     "from the stack pointer after the call; for the three without arguments cdecl is the same)",
     CheckStdcall},
    {"return_values", 1, 0, {"calls_return"},
     "each entry point returns the interface's fixed value: ShowDLLQLXWindow and "
     "UpdateSpecValues 0, the other five 1",
     CheckReturnValues},
    {"close_releases", 1, 0, {"calls_return"},
     "after a session of InitQLXDLL, the meter shown and closed, CloseQLXDLL and FreeLibrary, "
     "the GDI objects its window showed (the class's brush, the controls' bitmaps) are gone and "
     "the process holds no more GDI objects, USER objects, handles or heap bytes than before "
     "it (the second of two sessions is counted)",
     CheckCloseReleases},
    {"show_loop", 2, 0, {"calls_return"},
     "ShowDLLQLXWindow shows a window on the calling thread and runs a loop there that takes "
     "messages, returns within 5 s of a close request (WM_CLOSE) and keeps the window; a click "
     "on its first button is taken as its own dismissal (a warning if that does not end it)",
     CheckShowLoop},
    {"show_second", 2, 0, {"show_loop"},
     "a ShowDLLQLXWindow from another thread while the meter's loop runs returns within 2 s, "
     "and the first loop goes on",
     CheckShowSecond},
    {"update_bound", 2, 0, {"show_loop", "calls_return"},
     "UpdateSpecValues from another thread returns within 4 s before any window, while the "
     "loop runs, after it ended with the host serving messages and with the host's thread "
     "taking none",
     CheckUpdateBound},
    {"bad_input", 2, 0, {"show_loop", "calls_return"},
     "InitQLXDLL with null records, levels out of range (negative, above the segments, the "
     "extremes) and null SpecValues or text do no harm: every call returns and the loop still "
     "ends on a close request",
     CheckBadInput},
    {"quit_passed", 2, 0, {"show_loop"},
     "a WM_QUIT that reaches the meter's loop ends ShowDLLQLXWindow and is posted again with "
     "its exit code, for the host's own loop",
     CheckQuitPassed},
    {"update_threads", 3, 10000, {"update_bound"},
     "four threads call UpdateSpecValues for 10 s while the loop runs; all stop within 4 s, the "
     "loop then ends on a close request; prints the mean and worst update time",
     CheckUpdateThreads},
    {"host_classes", 3, 0, {"show_loop"},
     "with the host's own window classes of the names its meter's windows use registered "
     "first, a session leaves them and their windows untouched",
     CheckHostClasses},
    {"no_threads_left", 3, 0, {"show_loop"},
     "no thread that a session started is still running 2 s after FreeLibrary (the threads the "
     "system starts in the first session are not counted)",
     CheckNoThreadsLeft},
    {"load_cycles", 3, 30000, {"close_releases", "no_threads_left"},
     "100 load/unload sessions (the meter shown and closed each time) leave GDI objects, USER "
     "objects, handles and process heap flat after the first 10 (a growth of less than one in "
     "two cycles is a warning; a leak every session already fails close_releases)",
     CheckLoadCycles},
};

// Compares whole names and minds case, so "show" finds nothing although show_loop is there, and an
// unknown or empty name gives nullptr. Rows are tried from the top, so the first of two equal
// names would win. The pointer leads into the table itself, which lives as long as the program:
// callers may keep it and must not free it. The loop covers kCheckCount entries and takes each
// name as set. Raise that constant only together with a new row, or the entry left over has a null
// name, which must not be compared with a string; a row too many does not compile.
const CheckEntry* FindCheck(const std::string& name) {
    for (const CheckEntry& check : kChecks)
        if (name == check.name)
            return &check;
    return nullptr;
}
