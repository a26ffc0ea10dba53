// Level 1, the interface itself: what the file exports and imports, what
// its DllMain answers, what InitQLXDLL leaves in the host's records, and
// that each entry point returns, takes its arguments off the stack and
// answers its fixed value.
#include "check_support.h"
#include "checks.h"
#include "import_watch.h"
#include "pe_tables.h"
#include "shown_objects.h"

#include "hostkit/process_counts.h"

#include <cctype>

namespace {

// Decides by name and by place: an API set name passes at once, any other name has to be a file in
// the system directory.
bool IsSystemDll(const std::string& name) {
    // Import tables spell names in either case, such as KERNEL32.dll, and the prefix test below
    // compares exact characters.
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The loader maps API set names to real DLLs, so there need not be a file of that name to
    // find. A search by rfind from position 0 matches at the start of the name or not at all.
    if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0)
        return true;
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // The call returns 0 on failure and the size it needs when the buffer is too small; either way
    // the folder is unusable and the DLL counts as no system DLL.
    if (!length || length >= MAX_PATH)
        return false;
    std::wstring path(folder, length);
    path += L'\\';
    // The step through unsigned char keeps high bytes from being sign-extended: 0xE4 becomes
    // 0x00E4, not 0xFFE4.
    for (char c : name)
        path += static_cast<wchar_t>(static_cast<unsigned char>(c));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The body does nothing, so if a thread running it hangs, the cause lies in what runs around it,
// such as DllMain's thread notices.
DWORD WINAPI EndAtOnce(void*) {
    return 0;
}

// Gathers faults into one line, "a; b", so that a check can report all it found; a string still
// empty at the end means a pass.
void AddFault(std::string& faults, const std::string& fault) {
    faults += (faults.empty() ? "" : "; ") + fault;
}

// The words of PluginInfo that carry text, as a host reads them.
constexpr const char* kInfoWordNames[kPluginInfoWords] = {
    nullptr,         "the name",  "the display name", "the version",     "the author",
    "the year",      "the month", "the maker",        "word 8",          "the web address",
    "the e-mail address", "word 11"};
constexpr int kRequiredTextWords = QLX_REQUIRED_TEXTS; // name, display name, version

// Judges each text word by itself and goes on after a fault, so one finding can name several
// words.
std::string CheckInfoTexts(const HostRecords& records) {
    std::string faults;
    for (int word = kFirstTextWord; word <= kLastTextWord; ++word) {
        const LONG value = records.info[word];
        const std::string which = Printf("PluginInfo word %d (%s)", word, kInfoWordNames[word]);
        if (!value) {
            // Text words count from 1, so the number of required texts is also the last required
            // word: with the three named above, words 1 to 3. A later word may stay 0.
            if (word <= kRequiredTextWords)
                AddFault(faults, which + " is left 0");
            continue;
        }
        std::string text;
        // A word that is set has to point at a readable text even where the word is optional,
        // since a host would follow the pointer.
        if (!ReadTextAt(value, text)) {
            AddFault(faults, which + Printf(" is 0x%08lx, which points at no readable text ended "
                                            "by a NUL within %u bytes",
                                            static_cast<unsigned long>(value),
                                            static_cast<unsigned>(kMaxTextBytes)));
            continue;
        }
        // Compared as unsigned: a letter such as 0xFC would be -4 as a signed char and pass for a
        // control character.
        for (char c : text)
            if (static_cast<unsigned char>(c) < 0x20) {
                AddFault(faults, which + " holds control characters");
                // One fault per word is enough, however many such characters the text holds.
                break;
            }
        if (word == kFirstTextWord && text.find(' ') != std::string::npos)
            ReportWarning("the name in PluginInfo word 1 has blanks; hosts expect none there");
    }
    return faults;
}

std::string CheckRecords(const HostRecords& records) {
    std::string faults = CheckInfoTexts(records);
    // The count is taken from the record after InitQLXDLL; 0 and negative values fail as well as
    // those above kMaxSegments.
    const LONG segments = records.settings[kSettingsSegmentCountWord];
    if (segments < 1 || segments > kMaxSegments)
        AddFault(faults, Printf("PluginSettings word 1 (segments per row) is %ld, not 1 to %ld",
                                static_cast<long>(segments), static_cast<long>(kMaxSegments)));
    // Reported as a warning and not added to the faults, so an unusual word 0 does not fail the
    // check by itself.
    if (records.info[0] != kPluginInfoWord0)
        ReportWarning(Printf("PluginInfo word 0 is %ld; plug-ins of this interface store %ld",
                             static_cast<long>(records.info[0]),
                             static_cast<long>(kPluginInfoWord0)));
    return faults;
}

// Every entry point called once in a host's order; the meter shown and
// closed on a thread of its own. What stdcall and return_values judge.
struct EveryEntryOnce {
    // Indexed like kExportTable, so outcome[i] is judged against the row with the same index.
    CallOutcome outcome[kPluginExportCount];
    std::string showWhy; // why ShowDLLQLXWindow could not be measured
};

// Returns false just when the library could not be loaded. A meter that could not be measured
// still gives true, with showWhy set and the calls made before it recorded.
bool CallEntriesOnce(const CheckContext& context, EveryEntryOnce& run, Finding& skipped) {
    PluginLibrary plugin;
    if (!LoadForCheck(context, plugin, skipped))
        return false;
    HostRecords records;
    const SpecValues spec(3);
    // The arguments of a DllMain: module, reason, reserved. A thread's attach is passed because
    // the loader has already made the process attach, and a second one could set the plug-in up
    // twice.
    const LONG attach[3] = {WordOf(plugin.module), DLL_THREAD_ATTACH, 0};
    // The outcomes are stored without being looked at; a call that did not return is left for the
    // judging checks to pass over.
    run.outcome[kInitQLXDLL] = CallEntryWithin(plugin, kInitQLXDLL, records.args, kCallBoundMs);
    run.outcome[kDLLEntryPoint] = CallEntryWithin(plugin, kDLLEntryPoint, attach, kCallBoundMs);
    run.outcome[kStartVisualProzess] =
        CallEntryWithin(plugin, kStartVisualProzess, nullptr, kCallBoundMs);
    {
        MeterThread meter;
        if (ShowAndClose(plugin, meter, run.showWhy))
            run.outcome[kShowDLLQLXWindow] = meter.Outcome();
        else
            return true; // the rest would run beside a loop that never ends
        // These calls come after the loop has ended but before the thread is finished, so the
        // update still finds the host's thread in place.
        run.outcome[kUpdateSpecValues] =
            CallEntryWithin(plugin, kUpdateSpecValues, spec.args, kCallBoundMs);
        run.outcome[kStopVisualProzess] =
            CallEntryWithin(plugin, kStopVisualProzess, nullptr, kCallBoundMs);
        run.outcome[kCloseQLXDLL] = CallEntryWithin(plugin, kCloseQLXDLL, nullptr, kCallBoundMs);
        // The meter's thread goes first and the library second, so that its code is not unmapped
        // under a thread that may still need it.
        meter.Finish(kLoopEndsMs);
        UnloadPlugin(plugin);
    }
    return true;
}

// CallEntriesOnce, with a warning where the meter could not be measured.
bool CallEveryEntryOnce(const CheckContext& context, EveryEntryOnce& run, Finding& skipped) {
    if (!CallEntriesOnce(context, run, skipped))
        return false;
    // The warning keeps a pass honest: the checks judge the calls that returned, and a meter not
    // measured is not among them.
    if (!run.showWhy.empty())
        ReportWarning("ShowDLLQLXWindow not measured: " + run.showWhy + " (see show_loop)");
    return true;
}

// The windows and classes of the process whose procedure is the plug-in's.
struct PluginWindows {
    std::vector<std::string> windows; // "class X (procedure at plugin.dll+0x1234)"
    std::vector<std::pair<std::string, HINSTANCE>> classes;
};

void NoteIfPlugins(HWND window, PluginWindows& found) {
    // The call has to match the window's own character set. Asked with the other variant, Windows
    // may give a handle for its conversion layer instead of the procedure's address, and the test
    // against the plug-in's image would miss.
    const void* procedure = reinterpret_cast<const void*>(
        IsWindowUnicode(window) ? GetWindowLongPtrW(window, GWLP_WNDPROC)
                                : GetWindowLongPtrA(window, GWLP_WNDPROC));
    if (!InPluginImage(procedure))
        return;
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    found.windows.push_back(Printf("a window of class \"%s\" (its procedure at ", name) +
                            PlaceOf(procedure) + ")");
    // The module is kept with the name because a class is looked up by both, and once the window
    // is gone it can no longer be asked for either. Two windows of one class give two equal
    // entries.
    found.classes.push_back(
        {name, reinterpret_cast<HINSTANCE>(GetClassLongPtrA(window, GCLP_HMODULE))});
}

// EnumChildWindows descends to grandchildren by itself, so there is no recursion here; TRUE keeps
// the enumeration going.
BOOL CALLBACK NoteChild(HWND window, LPARAM found) {
    NoteIfPlugins(window, *reinterpret_cast<PluginWindows*>(found));
    return TRUE;
}

BOOL CALLBACK NoteTopLevel(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // EnumWindows lists the top-level windows of other processes too, and their procedure
    // addresses mean nothing in this one.
    if (process == GetCurrentProcessId()) {
        NoteIfPlugins(window, *reinterpret_cast<PluginWindows*>(found));
        EnumChildWindows(window, NoteChild, found);
    }
    return TRUE;
}

// A snapshot for the moment of the call. CheckCloseReleases takes one while the meter is up, and
// LeftAfterUnload takes another after the unload.
PluginWindows WindowsOfPlugin() {
    PluginWindows found;
    EnumWindows(NoteTopLevel, reinterpret_cast<LPARAM>(&found));
    return found;
}

// "50 by CreateBitmap in InitQLXDLL, 2 by CreateSolidBrush in ShowDLLQLXWindow",
// the first three calls and exports that made them.
std::string MadeBy(const std::vector<MadeObject>& made) {
    // Each group is counted in full but printed just at its first member. For objects A, A, B: the
    // first A gives "2 by A", the second is passed over as earlier, B gives "1 by B".
    std::string which;
    int named = 0;
    for (size_t i = 0; i < made.size() && named < 3; ++i) {
        int same = 0;
        bool earlier = false;
        for (size_t j = 0; j < made.size(); ++j) {
            const bool alike = made[j].madeBy == made[i].madeBy && made[j].during == made[i].during;
            same += alike;
            earlier = earlier || (alike && j < i);
        }
        // A comma goes before every group but the first, as named is still 0 there. An object made
        // outside an exported call has no such name and is put down to DllMain.
        if (!earlier)
            which += Printf("%s%d by %s in %s", named++ ? ", " : "", same, made[i].madeBy,
                            made[i].during ? made[i].during : "DllMain");
    }
    return which;
}

// The host's thread goes on serving its messages after the unload, as a
// host's own loop does: a timer or message the plug-in left for a window of
// its own runs the window's procedure in the unloaded library, which the
// fault filter names.
void ServeAfterUnload() {
    constexpr DWORD kServeMs = 50; // a timer the plug-in set comes due within it
    const double end = NowMs() + kServeMs;
    for (double now = NowMs(); now < end; now = NowMs()) {
        // The cast cuts off fractions: with 0.6 ms left it gives 0, and the loop would spin
        // without waiting. One more makes that a wait of 1 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now) + 1,
                                  QS_ALLINPUT);
        MSG message;
        // The queue is emptied before the next wait, because the wait wakes for new input and not
        // for messages an earlier look has left in the queue.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
}

// What of the plug-in's is left once it is unloaded: its windows, the
// classes of the windows it had, the GDI objects it made; "" when nothing.
std::string LeftAfterUnload(const PluginWindows& during) {
    std::string left;
    // InPluginImage is asked here about addresses in a library that is already gone, so it has to
    // go on knowing the image's range after the unload.
    const PluginWindows after = WindowsOfPlugin();
    for (const std::string& window : after.windows)
        AddFault(left, window + " outlived FreeLibrary");
    // The classes come from the earlier snapshot, since a class that outlived its windows can no
    // longer be found through them.
    for (const auto& [name, instance] : during.classes) {
        WNDCLASSEXA registered{};
        registered.cbSize = sizeof registered;
        // Being registered is not enough. If the plug-in put its own procedure on a standard
        // button, the button's class is in the list too, but the class's own procedure is not in
        // the plug-in and does not count.
        if (GetClassInfoExA(instance, name.c_str(), &registered) &&
            InPluginImage(reinterpret_cast<const void*>(registered.lpfnWndProc))) {
            AddFault(left, "its window class \"" + name + "\" is still registered, its "
                           "procedure in the unloaded library");
            // One class left over proves the fault, and stopping here also avoids repeats where
            // several windows shared a class.
            break;
        }
    }
    std::vector<MadeObject> gdi, user;
    // Split by kind because GDI objects are deleted and USER objects destroyed, and each gets its
    // own count and wording.
    for (const MadeObject& made : MadeObjectsAlive())
        (made.kind == MadeKind::Gdi ? gdi : user).push_back(made);
    if (!gdi.empty())
        AddFault(left, Printf("%u GDI objects it made were never deleted (",
                              static_cast<unsigned>(gdi.size())) +
                           MadeBy(gdi) + ")");
    if (!user.empty())
        AddFault(left, Printf("%u USER objects it made were never destroyed (",
                              static_cast<unsigned>(user.size())) +
                           MadeBy(user) + ")");
    return left;
}

} // namespace

// Reads the tables from the file without loading it, so a missing DLL can be named here that would
// make the load itself fail.
Finding CheckImports(CheckContext& context) {
    PeTables tables;
    std::string reason;
    if (!ReadPeTables(context.plugin, tables, reason))
        return Fail("the file " + reason);
    std::string faults;
    for (const std::string& name : tables.imports)
        if (!IsSystemDll(name))
            AddFault(faults, "it imports from " + name + ", which is no system DLL");
    // Delay-loaded DLLs stand in a table of their own and are not needed until first used, so a
    // load that succeeds does not show that they exist.
    for (const std::string& name : tables.delayImports)
        if (!IsSystemDll(name))
            AddFault(faults, "it delay-loads " + name + ", which is no system DLL");
    return faults.empty() ? Pass() : Fail(faults);
}

// Compares the file's export table with kExportTable by exact name; exports beyond those in the
// table are not looked at.
Finding CheckExports(CheckContext& context) {
    PeTables tables;
    std::string reason;
    if (!ReadPeTables(context.plugin, tables, reason))
        return Fail("the file " + reason);
    std::string faults;
    for (const PluginExportEntry& entry : kExportTable) {
        const ExportedName* found = nullptr;
        for (const ExportedName& name : tables.exports)
            if (name.name == entry.name)
                found = &name;
        // One fault per entry, in this order: a missing name has nothing more to compare, and a
        // forwarded one is reported as such whatever its ordinal.
        if (!found)
            AddFault(faults, Printf("%s is not exported by that name", entry.name));
        else if (found->forwarded)
            AddFault(faults, Printf("%s is forwarded to another DLL", entry.name));
        else if (found->ordinal != entry.ordinal)
            AddFault(faults, Printf("%s has ordinal %d, not %d", entry.name, found->ordinal,
                                    entry.ordinal));
    }
    return faults.empty() ? Pass() : Fail(faults);
}

// Loads, exercises and frees the library twice. The second DLL_PROCESS_ATTACH comes after a full
// round, so it fails if the first left something in the process that gets in its way.
Finding CheckDllMain(CheckContext& context) {
    for (int load = 1; load <= 2; ++load) {
        PluginLibrary plugin;
        DWORD error = 0;
        if (!LoadPlugin(context.plugin, plugin, error)) {
            // A missing import stops the load before DllMain is reached, so it says nothing about
            // DllMain and the check is skipped.
            if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND)
                return Skip(Printf("it cannot be loaded: something it imports is missing (error "
                                   "%lu; see imports)",
                                   static_cast<unsigned long>(error)));
            if (error == ERROR_NOACCESS)
                return Fail(Printf("its DllMain faulted in DLL_PROCESS_ATTACH (load %d): "
                                   "LoadLibrary failed with error %lu",
                                   load, static_cast<unsigned long>(error)));
            if (error == ERROR_DLL_INIT_FAILED)
                return Fail(Printf("its DllMain answered FALSE to DLL_PROCESS_ATTACH (load %d): "
                                   "LoadLibrary failed with error %lu",
                                   load, static_cast<unsigned long>(error)));
            return Fail(Printf("LoadLibrary failed with error %lu (load %d)",
                               static_cast<unsigned long>(error), load));
        }
        // A thread started and ended while it is loaded passes through its
        // DllMain twice, under the loader's lock.
        HANDLE thread = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
        // A thread's handle is signalled after its DLL_THREAD_DETACH notices are done, so this one
        // wait covers both the attach and the detach.
        const bool threadEnded = thread && WaitForSingleObject(thread, kCallBoundMs) == WAIT_OBJECT_0;
        if (thread)
            CloseHandle(thread);
        if (!threadEnded)
            return Fail(Printf("a thread started while it was loaded did not end within %lu ms "
                               "(DllMain for DLL_THREAD_ATTACH or DLL_THREAD_DETACH hangs)",
                               static_cast<unsigned long>(kCallBoundMs)));
        // The module is taken out of plugin before it is freed here, so plugin does not keep a
        // handle to a library that is gone.
        HMODULE module = plugin.module;
        plugin.module = nullptr;
        // The two calls bracket FreeLibrary because the detach runs inside it; LoadPlugin's caller
        // has no entry point of its own to name for that.
        EnterExport("DllMain (DLL_PROCESS_DETACH)", true);
        const BOOL freed = FreeLibrary(module);
        LeaveExport("DllMain (DLL_PROCESS_DETACH)", true);
        if (!freed)
            return Fail(Printf("FreeLibrary failed with error %lu",
                               static_cast<unsigned long>(GetLastError())));
    }
    return Pass();
}

Finding CheckInitRecords(CheckContext& context) {
    PluginLibrary plugin;
    Finding skipped;
    if (!LoadForCheck(context, plugin, skipped))
        return skipped;
    HostRecords records;
    // A second call finds the texts of the first in the words, as a host
    // that keeps its records passes them.
    for (int call = 1; call <= 2; ++call) {
        const CallOutcome init =
            CallEntryWithin(plugin, kInitQLXDLL, records.args, kCallBoundMs);
        if (!init.returned)
            return Fail(Printf("InitQLXDLL did not return within %lu ms",
                               static_cast<unsigned long>(kCallBoundMs)));
        // Looked at after each call: a plug-in may fill empty words properly and still go wrong
        // over words that already hold its texts.
        const std::string faults = CheckRecords(records);
        if (!faults.empty())
            return Fail((call == 1 ? "" : "on a second call: ") + faults);
    }
    // The texts may lie in the library's own memory, so the records have to be read before this.
    UnloadPlugin(plugin);
    return Pass();
}

// Calls the entry points in a session's order but without showing the meter, so each has to cope
// with there being no window.
Finding CheckCallsReturn(CheckContext& context) {
    PluginLibrary plugin;
    Finding skipped;
    if (!LoadForCheck(context, plugin, skipped))
        return skipped;
    HostRecords records;
    const SpecValues spec(3);
    const SpecValues zero(0);
    const LONG attach[3] = {WordOf(plugin.module), DLL_THREAD_ATTACH, 0};
    const LONG detach[3] = {WordOf(plugin.module), DLL_THREAD_DETACH, 0};
    struct Call {
        int index;
        const LONG* args;
    };
    // InitQLXDLL has to stay first and CloseQLXDLL last, with the thread's attach before its
    // detach. nullptr stands for an entry without arguments.
    const Call calls[] = {{kInitQLXDLL, records.args},   {kStartVisualProzess, nullptr},
                          {kUpdateSpecValues, spec.args}, {kUpdateSpecValues, zero.args},
                          {kStopVisualProzess, nullptr},  {kDLLEntryPoint, attach},
                          {kDLLEntryPoint, detach},       {kCloseQLXDLL, nullptr}};
    for (const Call& call : calls)
        if (!CallEntryWithin(plugin, call.index, call.args, kCallBoundMs).returned)
            return Fail(Printf("%s did not return within %lu ms (no meter window shown)",
                               kExportTable[call.index].name,
                               static_cast<unsigned long>(kCallBoundMs)));
    UnloadPlugin(plugin);
    return Pass();
}

// Compares the bytes each export took off the stack with the size of its arguments.
Finding CheckStdcall(CheckContext& context) {
    EveryEntryOnce run;
    Finding skipped;
    if (!CallEveryEntryOnce(context, run, skipped))
        return skipped;
    std::string faults;
    for (int i = 0; i < kPluginExportCount; ++i) {
        const CallOutcome& call = run.outcome[i];
        const PluginExportEntry& entry = kExportTable[i];
        // An export with two LONG arguments has to take 8 bytes: 0 means cdecl, 4 a wrong argument
        // list. One without arguments takes 0 under either convention, so it passes here.
        if (!call.returned || call.popped == static_cast<DWORD>(entry.argumentBytes))
            continue;
        if (call.popped == 0)
            AddFault(faults, Printf("%s is cdecl: it left its %d argument bytes on the stack",
                                    entry.name, entry.argumentBytes));
        else
            AddFault(faults, Printf("%s took %lu bytes off the stack; its arguments are %d",
                                    entry.name, static_cast<unsigned long>(call.popped),
                                    entry.argumentBytes));
    }
    return faults.empty() ? Pass() : Fail(faults);
}

// Each export's answer is compared with the fixed result in its kExportTable row; a call that did
// not return has no value to compare.
Finding CheckReturnValues(CheckContext& context) {
    EveryEntryOnce run;
    Finding skipped;
    if (!CallEveryEntryOnce(context, run, skipped))
        return skipped;
    std::string faults;
    for (int i = 0; i < kPluginExportCount; ++i)
        if (run.outcome[i].returned && run.outcome[i].value != kExportTable[i].result)
            AddFault(faults, Printf("%s returned %ld, not %ld", kExportTable[i].name,
                                    static_cast<long>(run.outcome[i].value),
                                    kExportTable[i].result));
    return faults.empty() ? Pass() : Fail(faults);
}

Finding CheckCloseReleases(CheckContext& context) {
    // One whole session first: what the system sets up once per process
    // (class atoms, fonts, caches) is not the plug-in's to release.
    for (int session = 0; session < 2; ++session) {
        // Measured before the load, so that all the library brings in and fails to give back falls
        // between this and the second measurement.
        const ProcessCounts before = MeasureProcessCounts();
        // Clears the list of made objects, so that leftovers of the first session are not charged
        // to the second.
        ForgetMadeObjects();
        ShownMeter host;
        Finding skipped;
        if (!ShowMeter(context, host, skipped))
            return skipped;
        // One update before the objects are listed, so that what the plug-in makes on an update
        // can be among them.
        MeterLevels(host.plugin, {3});
        // Both lists need a living window to start from, so they are taken before the meter is
        // closed.
        const std::vector<ShownObject> shown = GdiObjectsShownBy(host.window);
        const PluginWindows during = WindowsOfPlugin();
        if (!CloseMeter(host.meter, host.window))
            return SkipForShow("ShowDLLQLXWindow did not end on a close request");
        // CloseQLXDLL is called once the loop is over and before the thread ends, so the plug-in
        // gets its chance to release while its window's thread still exists.
        CallEntry(host.plugin, kCloseQLXDLL, nullptr);
        // The host's thread ends before the unload, and its windows with it.
        if (!host.meter.Finish(kLoopEndsMs))
            return Fail("the meter's thread did not end once it had left the plug-in");
        UnloadPlugin(host.plugin);
        // Messages are served before the leftovers are looked for, so that a timer left running
        // shows itself first.
        ServeAfterUnload();
        // The first session stops short of the release tests, but a failure or skip above this
        // line still ends the check.
        if (session == 0)
            continue;
        std::string kept;
        int keptCount = 0;
        // The count goes up for each object still alive, while just the first three are named:
        // with five left, kept holds three names, keptCount is 5 and the message ends in ", ...".
        for (const ShownObject& object : shown)
            if (GdiObjectAlive(object.object) && keptCount++ < 3)
                kept += (kept.empty() ? "" : ", ") + object.what;
        if (keptCount)
            return Fail(Printf("%d of the %u GDI objects its window showed outlived CloseQLXDLL "
                               "and FreeLibrary: ",
                               keptCount, static_cast<unsigned>(shown.size())) +
                        kept + (keptCount > 3 ? ", ..." : ""));
        // The tests go from the particular to the general: objects and classes that can be named
        // come before mere growth of the process's counts.
        const std::string left = LeftAfterUnload(during);
        if (!left.empty())
            return Fail("after CloseQLXDLL and FreeLibrary, " + left);
        const ProcessCounts after = MeasureProcessCounts();
        // The heap may grow by kSessionHeapNoise before it counts, as its use can vary a little
        // without a leak.
        const std::string grown = DescribeGrowth(before, after, 1, kSessionHeapNoise);
        if (!grown.empty())
            return Fail("after InitQLXDLL, the meter, CloseQLXDLL and FreeLibrary the process "
                        "holds more than before the load: " + grown);
        ReportInfo(Printf("%u GDI objects its window showed, all released; heap bytes in use "
                          "%ld before the session, %ld after",
                          static_cast<unsigned>(shown.size()), before.heapBytes, after.heapBytes));
    }
    return Pass();
}
