// The plug-in lives in its host's process, so a leaked object, a hang or a
// crash there is the host's. These tests drive the loaded DLL the way hosts
// do and then look at the process: what survives an unload, what a teardown
// on each kind of thread does, what running out of memory at each allocation
// site leaves behind, and whether updates racing scheme switches and
// reopenings end in exactly the face the last update asked for.
//
// Measures. Wine keeps no per-process count of GDI or USER objects
// (GetGuiResources answers 0), so where the system doesn't count, a leak is
// caught by the handles themselves: every bitmap, icon and brush the meter
// showed must be dead once the library is unloaded, no window of the process
// may be left, and the module's heap must be gone from the process's heap list.
// Memory is watched through the process's private bytes (hostkit/process_counts.h).
#include "plugin/info_texts.h"
#include "support/heap_faults.h"
#include "support/host_ui_thread.h"
#include "support/import_patch.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/process_heaps.h"
#include "support/process_usage.h"
#include "support/window_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr LONG kMeterX = 640; // out of the way of the meters other programs show
constexpr LONG kMeterY = 560;
constexpr POINT kMeterAt = {kMeterX, kMeterY};
constexpr char kTemplateClass[] = "TemplateClass";
constexpr int kLiveShownObjects = 21; // 19 bitmaps, the icon and the class brush
constexpr DWORD kDeadlockBoundMs = 30000;

// --- driving the meter from a host's UI thread --------------------------------

void PostRightPress(HWND meter) {
    PostMessageA(meter, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(300, 60));
}

// Unloads on the host's UI thread, as the module's contract asks.
void UnloadOn(HostUiThread& ui, LoadedPlugin& plugin) {
    ui.Run([&] { plugin.Unload(); });
}

testing::AssertionResult NothingOfTheLibraryLeft() {
    if (FindMeterWindow())
        return testing::AssertionFailure() << "a meter window survived";
    if (ClassRegistered(kMeterClass))
        return testing::AssertionFailure() << kMeterClass << " is still registered";
    if (ClassRegistered(kTemplateClass))
        return testing::AssertionFailure() << kTemplateClass << " is still registered";
    return testing::AssertionSuccess();
}

// Repaints the screen where the meter was and makes sure the thread is still
// serving: a window whose procedure lay in the unloaded library would be
// called here and crash the process.
void RepaintAndPump(HostUiThread& ui) {
    const RECT area{kMeterX - 8, kMeterY + 120, kMeterX + 560, kMeterY + 270};
    ui.Run([&] {
        RedrawWindow(nullptr, &area, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    });
    PostThreadMessageA(ui.ThreadId(), WM_NULL, 0, 0);
    EXPECT_TRUE(ui.Flush());
}

// --- PluginInfo texts ---------------------------------------------------------

// Every text word is 0 or a live block holding its own text; never a released
// block or one that was never written. With `allSet`, none may be 0.
testing::AssertionResult TextsZeroOrLive(const QlxPluginInfo& info, bool allSet) {
    const std::set<const void*> busy = BusyHeapBlocks();
    for (int word = kFirstTextWord; word <= kLastTextWord; ++word) {
        const char* text = InfoText(info, word);
        if (!text) {
            if (allSet)
                return testing::AssertionFailure() << "word " << word << " is 0";
            continue;
        }
        if (!busy.count(text))
            return testing::AssertionFailure() << "word " << word << " points to no live block";
        if (std::strcmp(text, kPluginInfoTexts[word - kFirstTextWord]) != 0)
            return testing::AssertionFailure() << "word " << word << " holds \"" << text << "\"";
    }
    return testing::AssertionSuccess();
}

// --- load and unload cycles ----------------------------------------------------

// One host session from load to unload; returns what the meter showed, read
// just before the unload.
ShownObjects RunSession(HostUiThread& ui, LONG level) {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Init(), 1);
    const HWND meter = ShowMeter(ui, plugin, kMeterX, kMeterY);
    EXPECT_NE(meter, nullptr);
    EXPECT_EQ(plugin.Update(level), 0);
    EXPECT_TRUE(DismissMeter(ui, meter));
    const ShownObjects shown = CaptureShownObjects(meter);
    EXPECT_EQ(AliveCount(shown), kLiveShownObjects);
    EXPECT_EQ(plugin.Call().CloseQLXDLL(), 1);
    UnloadOn(ui, plugin);
    return shown;
}

// Growth of private bytes that 30 sessions may show without a leak: the
// skin's bitmaps alone take about 250 KB a session, so leaking them, or
// anything else of that order, shows several times over.
constexpr SIZE_T kPrivateBytesTolerance = 1024 * 1024;
constexpr long kGuiObjectTolerance = 4;

TEST(Lifecycle, ThirtySessionsLeaveTheProcessAsTheyFoundIt) {
    constexpr int kSessions = 30;
    HostUiThread ui;
    RunSession(ui, 3); // warm-up: the system's own first-use allocations
    const ProcessCounts before = MeasureProcessCounts();
    for (int session = 0; session < kSessions; ++session) {
        const ShownObjects shown = RunSession(ui, session % 8);
        EXPECT_EQ(AliveCount(shown), 0) << "session " << session << " left objects alive";
        EXPECT_TRUE(NothingOfTheLibraryLeft()) << "session " << session;
    }
    const ProcessCounts after = MeasureProcessCounts();
    EXPECT_EQ(after.windows, before.windows);
    EXPECT_EQ(after.heaps, before.heaps) << "a module heap outlived its library";
    EXPECT_LE(after.privateBytes, before.privateBytes + kPrivateBytesTolerance)
        << "private bytes grew from " << before.privateBytes << " to " << after.privateBytes;
    if (GdiObjectsCounted()) {
        EXPECT_LE(after.gdiObjects, before.gdiObjects + kGuiObjectTolerance);
        EXPECT_LE(after.userObjects, before.userObjects + kGuiObjectTolerance);
    }
}

// After an unload nothing of the earlier load is remembered: the colour
// scheme is green again, and until InitQLXDLL there are no segments, so an
// update before it can't move the level that the first skin then shows.
TEST(Lifecycle, ReloadStartsFromZeroState) {
    MeterHost host(kMeterAt);
    ASSERT_TRUE(host.InitAndShow());
    PostRightPress(host.meter);
    ASSERT_TRUE(host.ui.Flush());
    ASSERT_TRUE(host.Shows(5, Scheme::Yellow)) << "the first load's state";
    ASSERT_TRUE(host.Dismiss());
    host.ui.Run([&] { host.plugin.Reload(); });

    // Shown before InitQLXDLL: no skin yet, so the segments show nothing.
    ASSERT_TRUE(host.Show());
    EXPECT_EQ(host.plugin.Update(5), 0);
    for (int id = kTopRowFirstId; id <= kLastSegmentId; ++id)
        EXPECT_EQ(ShownBitmap(host.meter, id), nullptr) << "control " << id;
    // InitQLXDLL hands the skin to the open window at the level it remembers.
    ASSERT_EQ(host.plugin.Init(), 1);
    EXPECT_TRUE(FaceOnItsThread(host.ui, host.meter, 0, Scheme::Green));
    EXPECT_TRUE(host.Shows(3));
    EXPECT_TRUE(host.DismissAndUnload());
}

// Pixels no control covers: row 98, the gap after segment 1 of the top row,
// the columns after the last segment of the bottom row, row 126.
constexpr POINT kUncoveredPixels[] = {{200, 98}, {118, 38}, {460, 94}, {300, 126}};
constexpr POINT kUnlitSegmentPixel = {160, 38}; // segment 3 of the top row

void ExpectBlackBackground(HostUiThread& ui, HWND meter, const char* when) {
    ui.Run([&] {
        RedrawWindow(meter, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    });
    EXPECT_EQ(ClientPixel(meter, kUnlitSegmentPixel.x, kUnlitSegmentPixel.y),
              SegmentColour(Scheme::Green, 3, false))
        << when << ": the face was not painted";
    for (const POINT& pixel : kUncoveredPixels)
        EXPECT_EQ(ClientPixel(meter, pixel.x, pixel.y), RGB(0, 0, 0))
            << when << ": pixel " << pixel.x << "," << pixel.y;
}

// CloseQLXDLL releases the brush once, however often it is called, and the
// window (this one and the next) still paints black where no control lies.
TEST(Lifecycle, CloseTwiceThenANewWindowStillPaintsBlack) {
    MeterHost host(kMeterAt);
    ASSERT_TRUE(host.InitAndShow());
    ASSERT_TRUE(host.Dismiss());
    const HBRUSH first = CaptureShownObjects(host.meter).classBrush;
    ASSERT_TRUE(GdiObjectAlive(first));
    EXPECT_EQ(host.plugin.Call().CloseQLXDLL(), 1);
    EXPECT_FALSE(GdiObjectAlive(first)) << "CloseQLXDLL left the brush alive";
    EXPECT_EQ(host.plugin.Call().CloseQLXDLL(), 1);
    ExpectBlackBackground(host.ui, host.meter, "after two CloseQLXDLL");

    ASSERT_TRUE(host.Show());
    ExpectBlackBackground(host.ui, host.meter, "new window after CloseQLXDLL");
    ASSERT_TRUE(host.Dismiss());
    const HBRUSH second = CaptureShownObjects(host.meter).classBrush;
    EXPECT_TRUE(GdiObjectAlive(second));
    host.Unload();
    EXPECT_FALSE(GdiObjectAlive(second)) << "the brush outlived the library";
}

// --- teardown on every kind of thread -------------------------------------------

// How many bytes the loaded image of `module` spans.
SIZE_T ImageSizeOf(HMODULE module) {
    const auto* image = reinterpret_cast<const BYTE*>(module);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    return headers->OptionalHeader.SizeOfImage;
}

enum class UnloadOnThread {
    NoInit,                // loaded and unloaded, nothing else
    NoWindow,              // initialised, never shown
    WindowThread,          // on the thread that showed the meter, after it returned
    OtherWhilePumping,     // on another thread, the window's thread in its own loop
    AfterWindowThreadEnded // the window went with its thread
};

struct TeardownCase {
    const char* name;
    UnloadOnThread where;
};

constexpr TeardownCase kTeardownCases[] = {
    {"without InitQLXDLL", UnloadOnThread::NoInit},
    {"initialised, never shown", UnloadOnThread::NoWindow},
    {"on the window's thread", UnloadOnThread::WindowThread},
    {"on another thread while the window's thread pumps", UnloadOnThread::OtherWhilePumping},
    {"after the window's thread ended", UnloadOnThread::AfterWindowThreadEnded},
};

TEST(Teardown, NoWindowClassOrObjectOfTheLibrarySurvivesFreeLibrary) {
    for (const TeardownCase& c : kTeardownCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        EXPECT_TRUE(ClassRegistered(kTemplateClass)) << "start-up registers the template";
        ShownObjects shown{};
        if (c.where != UnloadOnThread::NoInit) {
            ASSERT_EQ(host.plugin.Init(), 1);
        }
        if (c.where >= UnloadOnThread::WindowThread) {
            ASSERT_TRUE(host.Show());
            host.plugin.Update(4);
            ASSERT_TRUE(host.Dismiss());
            EXPECT_TRUE(ClassRegistered(kMeterClass));
            shown = CaptureShownObjects(host.meter);
            ASSERT_EQ(AliveCount(shown), kLiveShownObjects);
        }
        if (c.where == UnloadOnThread::WindowThread)
            host.Unload();
        else if (c.where == UnloadOnThread::AfterWindowThreadEnded)
            host.ui.Quit();
        if (c.where != UnloadOnThread::WindowThread)
            host.plugin.Unload();
        EXPECT_TRUE(NothingOfTheLibraryLeft());
        EXPECT_EQ(AliveCount(shown), 0);
        if (c.where != UnloadOnThread::AfterWindowThreadEnded)
            RepaintAndPump(host.ui);
    }
}

// A window thread that doesn't take messages can't destroy its window when
// another thread unloads the library. The unload must still end (its request
// is bounded), the window must never call into the unloaded code, and it must
// go away once its thread takes messages again. A later load must not build
// windows from the class that was left behind, whose procedure pointed into
// the old image: the new library is made to load at another address, where
// the old pointer leads nowhere.
TEST(Teardown, UnloadWhileTheWindowThreadIsBusyEndsAndLeavesNothingCallable) {
    MeterHost host(kMeterAt);
    ASSERT_TRUE(host.InitAndShow());
    ASSERT_TRUE(host.Dismiss());
    const HWND meter = host.meter;
    const auto* image = reinterpret_cast<const BYTE*>(host.plugin.Module());
    const SIZE_T imageSize = ImageSizeOf(host.plugin.Module());

    // The UI thread is kept inside a call from a helper thread, where it
    // takes no messages, until it is released.
    const HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread keepBusy([&] {
        host.ui.Run([&] {
            SetEvent(entered);
            WaitForSingleObject(release, kDeadlockBoundMs);
        });
    });
    EXPECT_EQ(WaitForSingleObject(entered, kDeadlockBoundMs), WAIT_OBJECT_0);
    // The unload runs on a thread of its own, so that a hang shows as a
    // failure here instead of the test never ending.
    const HANDLE unloaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread unloader([&] {
        host.plugin.Unload();
        SetEvent(unloaded);
    });
    EXPECT_EQ(WaitForSingleObject(unloaded, kDeadlockBoundMs), WAIT_OBJECT_0)
        << "the unload waits for a thread that takes no messages";
    EXPECT_FALSE(ClassRegistered(kTemplateClass));
    SetEvent(release);
    unloader.join();
    CloseHandle(unloaded);
    keepBusy.join();
    CloseHandle(entered);
    CloseHandle(release);
    RepaintAndPump(host.ui);
    EXPECT_FALSE(IsWindow(meter)) << "the window outlived its thread's next messages";

    // Reserve the old image's place so that the next load lands elsewhere.
    void* const blocker =
        VirtualAlloc(const_cast<BYTE*>(image), imageSize, MEM_RESERVE, PAGE_NOACCESS);
    host.ui.Run([&] { host.plugin.Reload(); });
    ASSERT_TRUE(host.plugin.Loaded());
    EXPECT_NE(reinterpret_cast<const BYTE*>(host.plugin.Module()), image)
        << "loaded at the old place";
    ASSERT_TRUE(host.InitAndShow());
    EXPECT_TRUE(host.Shows(6));
    EXPECT_TRUE(host.DismissAndUnload());
    EXPECT_TRUE(NothingOfTheLibraryLeft());
    if (blocker)
        VirtualFree(blocker, 0, MEM_RELEASE);
}

// --- running out of memory ------------------------------------------------------
//
// Every call the plug-in makes to HeapCreate, HeapAlloc and HeapReAlloc, and
// to the calls that make window-system objects, goes through its import
// address table, so pointing those entries at counting stand-ins
// (heap_faults.h) makes any one of them fail, with no hook in the product.
// HeapCreate runs at DLL_PROCESS_ATTACH, before a test can patch anything;
// for start-up the test therefore calls the exported DLLEntryPoint with
// DLL_PROCESS_DETACH and then DLL_PROCESS_ATTACH, which tears the module down
// and starts it again under the patch. Both are guarded, so the loader's own
// detach at FreeLibrary still pairs with that second start-up.

// Where the faults strike.
enum class Phase {
    Attach,           // module start-up
    FirstInit,        // texts, the handed-out list, the skin's icon buffer and image table growth
    RepeatedInit,     // the same records again: every text replaced
    ZeroedRecordInit, // a second, zeroed record: the handed-out list grows
    InitWhileOpen,    // the skin decoded again on the open window's thread
    Show,             // building the window and its controls
};

// Which calls fail.
enum class Site {
    HeapCreate,              // the module heap
    EachAllocInTurn,         // every heap allocation of the phase, one case each
    EachAllocOrObjectInTurn, // and every system object the phase makes, one case each
    AllAllocs,               // every allocation from the first on: memory stays short
    AllObjects,              // every system object from the first on: the system stays short
    IconBuffer,              // the allocation of the icon's image data
    FirstGrowth,             // the first HeapReAlloc of the phase: a table growing
    FirstAlloc,              // the first allocation of the phase
};

struct FaultCase {
    const char* name;
    Phase phase;
    Site site;
    bool persistent;
};

// The icon's image data, as its directory entry gives it.
constexpr SIZE_T kIconImageBytes = 3240;

// Showing the meter takes nothing from the module's heap (its windows and
// controls fit the tables start-up made): what it allocates are the system's
// objects, its window class, window, controls, brushes, accelerators and the
// loop's thread handle. With heap memory short from the show on, the
// InitQLXDLL that follows runs out instead.
constexpr FaultCase kFaultCases[] = {
    {"module heap at start-up", Phase::Attach, Site::HeapCreate, false},
    {"module heap at start-up, memory stays short", Phase::Attach, Site::HeapCreate, true},
    {"each table and system object at start-up", Phase::Attach, Site::EachAllocOrObjectInTurn,
     false},
    {"every table at start-up", Phase::Attach, Site::AllAllocs, true},
    {"every system object at start-up, objects stay short", Phase::Attach, Site::AllObjects, true},
    {"each allocation of the first init", Phase::FirstInit, Site::EachAllocInTurn, false},
    {"the icon buffer", Phase::FirstInit, Site::IconBuffer, false},
    {"the image table growing at the first decode past it", Phase::FirstInit, Site::FirstGrowth,
     false},
    {"every allocation of the first init", Phase::FirstInit, Site::AllAllocs, true},
    {"a text copy of a repeated init, its old copy released", Phase::RepeatedInit, Site::FirstAlloc,
     false},
    {"the handed-out list growing", Phase::ZeroedRecordInit, Site::FirstGrowth, false},
    {"the icon buffer while the meter is open", Phase::InitWhileOpen, Site::IconBuffer, false},
    {"every allocation of an init while the meter is open", Phase::InitWhileOpen, Site::AllAllocs,
     true},
    {"each allocation of showing the meter", Phase::Show, Site::EachAllocOrObjectInTurn, false},
    {"every allocation of showing the meter", Phase::Show, Site::AllAllocs, true},
};

// Which call of a phase fails; ordinal 0 only counts.
struct FaultRun {
    HeapCall call;
    int ordinal;
    bool persistent;
};

class SessionUnderFault {
  public:
    explicit SessionUnderFault(Phase phase) : phase_(phase), faults_(plugin_.Module()) {
        EXPECT_TRUE(faults_.Patched()) << "the plug-in doesn't import the heap functions";
        if (phase_ != Phase::Attach && phase_ != Phase::FirstInit) {
            EXPECT_EQ(plugin_.Init(), 1);
        }
        if (phase_ == Phase::InitWhileOpen)
            meter_ = ShowMeter(ui_, plugin_, kMeterX, kMeterY);
    }

    // Runs the phase with `run` armed, then the exports a host may call next,
    // with memory still short when the fault persists.
    void RunPhase(const FaultRun& run) {
        objectFault_ = run.call == HeapCall::Object && run.ordinal > 0;
        HeapFaults::Arm(run.call, run.ordinal, run.persistent);
        const PluginExports& call = plugin_.Call();
        switch (phase_) {
        case Phase::Attach:
            EXPECT_EQ(call.DLLEntryPoint(plugin_.Module(), DLL_PROCESS_DETACH, nullptr), 1);
            EXPECT_EQ(call.DLLEntryPoint(plugin_.Module(), DLL_PROCESS_ATTACH, nullptr), 1);
            break;
        case Phase::ZeroedRecordInit:
            EXPECT_EQ(call.InitQLXDLL(&second_, &secondSettings_), 1);
            break;
        case Phase::Show:
            meter_ = ShowMeter(ui_, plugin_, kMeterX, kMeterY);
            break;
        default:
            EXPECT_EQ(plugin_.Init(), 1);
            break;
        }
        allocCalls_ = HeapFaults::Calls(HeapCall::Alloc);
        objectCalls_ = HeapFaults::Calls(HeapCall::Object);
        EXPECT_TRUE(TextsZeroOrLive(plugin_.info, false));
        EXPECT_TRUE(TextsZeroOrLive(second_, false));
        // What a host does next, still short of memory when the fault persists.
        EXPECT_EQ(call.StartVisualProzess(), 1);
        EXPECT_EQ(plugin_.Update(5), 0);
        EXPECT_EQ(call.StopVisualProzess(), 1);
        if (run.persistent) {
            EXPECT_EQ(plugin_.Init(), 1);
            EXPECT_TRUE(TextsZeroOrLive(plugin_.info, false));
        }
        failures_ = HeapFaults::Failures();
        HeapFaults::Disarm();
    }

    int AllocCalls() const { return allocCalls_; }
    int ObjectCalls() const { return objectCalls_; }
    int Failures() const { return failures_; }

    // With memory back, one InitQLXDLL makes the module whole: every text
    // set, the template class there, the window showing the full skin and
    // lighting levels; and the unload then leaves nothing behind.
    void ExpectFullyWorkingAgain() {
        EXPECT_EQ(plugin_.Init(), 1);
        EXPECT_TRUE(TextsZeroOrLive(plugin_.info, true));
        EXPECT_TRUE(ClassRegistered(kTemplateClass));
        // A show short of system objects may have made a window without all
        // its controls: the next show, with memory back, makes a whole one.
        if (phase_ == Phase::Show && objectFault_ && ui_.Showing()) {
            EXPECT_TRUE(DismissMeter(ui_, meter_));
            meter_ = nullptr;
        }
        if (!meter_ || !IsWindow(meter_))
            meter_ = ShowMeter(ui_, plugin_, kMeterX, kMeterY);
        ASSERT_NE(meter_, nullptr);
        EXPECT_EQ(plugin_.Update(3), 0);
        EXPECT_TRUE(FaceOnItsThread(ui_, meter_, 3, Scheme::Green));
        const ShownObjects shown = CaptureShownObjects(meter_);
        EXPECT_EQ(AliveCount(shown), kLiveShownObjects);
        if (ui_.Showing()) {
            EXPECT_TRUE(DismissMeter(ui_, meter_));
        }
        EXPECT_EQ(plugin_.Call().CloseQLXDLL(), 1);
        faults_.Restore();
        UnloadOn(ui_, plugin_);
        EXPECT_TRUE(NothingOfTheLibraryLeft());
        EXPECT_EQ(AliveCount(shown), 0);
    }

  private:
    // The UI thread ends first, then the table is restored, then the library
    // goes: never an unload under a running meter loop.
    Phase phase_;
    LoadedPlugin plugin_;
    HeapFaults faults_;
    HostUiThread ui_;
    HWND meter_ = nullptr;
    QlxPluginInfo second_ = {};
    QlxPluginSettings secondSettings_ = {};
    int allocCalls_ = 0;
    int objectCalls_ = 0;
    bool objectFault_ = false;
    int failures_ = 0;
};

// The allocation calls a phase makes when nothing fails.
struct PhaseCalls {
    int count;       // heap allocations
    int objects;     // system objects
    int iconBuffer;  // ordinal of the icon buffer's allocation, 0 when there is none
    int firstGrowth; // ordinal of the first HeapReAlloc, 0 when there is none
};

PhaseCalls CountPhaseCalls(Phase phase) {
    SessionUnderFault session(phase);
    session.RunPhase(FaultRun{HeapCall::Alloc, 0, false});
    PhaseCalls calls{session.AllocCalls(), session.ObjectCalls(), 0, 0};
    for (int ordinal = 1; ordinal <= calls.count && ordinal <= kMaxLoggedCalls; ++ordinal) {
        if (!calls.iconBuffer && !HeapFaults::LoggedReAlloc(ordinal) &&
            HeapFaults::LoggedBytes(ordinal) == kIconImageBytes)
            calls.iconBuffer = ordinal;
        if (!calls.firstGrowth && HeapFaults::LoggedReAlloc(ordinal))
            calls.firstGrowth = ordinal;
    }
    return calls;
}

void RunFaultCase(Phase phase, const FaultRun& run) {
    SessionUnderFault session(phase);
    session.RunPhase(run);
    EXPECT_GE(session.Failures(), 1) << "the armed call was never made";
    session.ExpectFullyWorkingAgain();
}

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// "module heap at start-up, memory stays short": ModuleHeapAtStartUpMemoryStaysShort.
std::string FaultCaseName(const testing::TestParamInfo<FaultCase>& info) {
    std::string name;
    bool wordStart = true;
    for (const char* c = info.param.name; *c; ++c) {
        const auto letter = static_cast<unsigned char>(*c);
        if (!std::isalnum(letter)) {
            wordStart = true;
            continue;
        }
        name += static_cast<char>(wordStart ? std::toupper(letter) : letter);
        wordStart = false;
    }
    return name;
}

class OutOfMemory : public testing::TestWithParam<FaultCase> {
  protected:
    // The allocation calls of a phase when nothing fails, counted once per
    // phase for all the cases of the program.
    static const PhaseCalls& CountedCalls(Phase phase) {
        constexpr int kPhases = static_cast<int>(Phase::Show) + 1;
        static PhaseCalls counted[kPhases] = {};
        static bool isCounted[kPhases] = {};
        const int index = static_cast<int>(phase);
        if (!isCounted[index]) {
            counted[index] = CountPhaseCalls(phase);
            isCounted[index] = true;
        }
        return counted[index];
    }
};

TEST_P(OutOfMemory, TheSiteFailsHarmlesslyAndTheNextInitRecovers) {
    const FaultCase& c = GetParam();
    const PhaseCalls& calls = CountedCalls(c.phase);
    switch (c.site) {
    case Site::HeapCreate:
        RunFaultCase(c.phase, FaultRun{HeapCall::Create, 1, c.persistent});
        break;
    case Site::EachAllocInTurn:
    case Site::EachAllocOrObjectInTurn: {
        const int objects = c.site == Site::EachAllocOrObjectInTurn ? calls.objects : 0;
        ASSERT_GT(calls.count + objects, 0) << "the phase allocates nothing";
        for (int ordinal = 1; ordinal <= calls.count; ++ordinal) {
            SCOPED_TRACE("allocation " + std::to_string(ordinal));
            RunFaultCase(c.phase, FaultRun{HeapCall::Alloc, ordinal, false});
        }
        for (int ordinal = 1; ordinal <= objects; ++ordinal) {
            SCOPED_TRACE("system object " + std::to_string(ordinal));
            RunFaultCase(c.phase, FaultRun{HeapCall::Object, ordinal, false});
        }
        break;
    }
    case Site::AllAllocs:
        RunFaultCase(c.phase, FaultRun{HeapCall::Alloc, 1, true});
        break;
    case Site::AllObjects:
        RunFaultCase(c.phase, FaultRun{HeapCall::Object, 1, true});
        break;
    case Site::FirstAlloc:
        ASSERT_GT(calls.count, 0) << "the phase allocates nothing";
        RunFaultCase(c.phase, FaultRun{HeapCall::Alloc, 1, false});
        break;
    case Site::IconBuffer:
        ASSERT_GT(calls.iconBuffer, 0) << "no allocation of the icon's size";
        RunFaultCase(c.phase, FaultRun{HeapCall::Alloc, calls.iconBuffer, false});
        break;
    case Site::FirstGrowth:
        ASSERT_GT(calls.firstGrowth, 0) << "no table grew";
        RunFaultCase(c.phase, FaultRun{HeapCall::Alloc, calls.firstGrowth, false});
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAllocationSite, OutOfMemory, testing::ValuesIn(kFaultCases),
                         FaultCaseName);

// --- updates racing scheme switches and reopenings ----------------------------------

// A host thread that updates pseudo-random levels (some out of range) until
// it is paused; each pause is a point where no update is in flight.
class RacingUpdater {
  public:
    explicit RacingUpdater(const LoadedPlugin& plugin) : plugin_(plugin) {
        paused_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        resume_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        thread_ = std::thread([this] { Main(); });
    }
    ~RacingUpdater() {
        CloseHandle(paused_);
        CloseHandle(resume_);
    }

    // Waits, with a generous bound, until `count` more updates have returned.
    void LetThrough(int count) const {
        const int target = updates_ + count;
        for (const DWORD start = GetTickCount();
             updates_ < target && GetTickCount() - start < 5000;)
            Sleep(1);
    }
    // Returns once the update in flight has returned. An update that never
    // returns is a deadlock the test can't recover from: the thread is stuck
    // inside the library, so the process ends here.
    void Pause() {
        pauseRequested_ = true;
        if (WaitForSingleObject(paused_, kDeadlockBoundMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "an update never returned, after " << updates_ << " updates";
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    void Resume() {
        pauseRequested_ = false;
        SetEvent(resume_);
    }
    // Ends the thread; call it paused.
    void Stop() {
        stop_ = true;
        Resume();
        thread_.join();
    }
    int Updates() const { return updates_; }

  private:
    void Main() {
        UINT32 seed = 0x2545F491;
        while (!stop_) {
            if (pauseRequested_) {
                SetEvent(paused_);
                WaitForSingleObject(resume_, INFINITE);
                continue;
            }
            seed = seed * 1664525 + 1013904223;
            plugin_.Update(static_cast<LONG>(seed >> 24) % 10 - 1); // -1 .. 8
            ++updates_;
        }
    }

    const LoadedPlugin& plugin_;
    std::thread thread_;
    HANDLE paused_;
    HANDLE resume_;
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> updates_{0};
};

// While updates arrive from a host thread, the window's thread switches the
// scheme, and now and then the meter is dismissed and shown anew. After each
// such event the updates are paused and one more level is delivered: the face
// must show exactly that level in the scheme in force. An update torn by a
// switch, or one applied to a window being rebuilt, leaves the level memory
// and the face apart, and the next level then shows wrongly.
TEST(Concurrency, UpdatesRacingSwitchesAndReopeningsLeaveTheFaceExact) {
    constexpr int kRounds = 150;
    constexpr int kReopenEvery = 10;
    constexpr int kUpdatesPerRound = 1;
    MeterHost host(kMeterAt);
    ASSERT_TRUE(host.InitAndShow());

    RacingUpdater updater(host.plugin);
    Scheme scheme = Scheme::Green;
    int wrongRounds = 0;
    for (int round = 1; round <= kRounds; ++round) {
        if (round % kReopenEvery == 0) {
            ASSERT_TRUE(host.Dismiss());
            ASSERT_TRUE(host.Show());
        } else {
            PostRightPress(host.meter);
            scheme = OtherScheme(scheme);
        }
        updater.LetThrough(kUpdatesPerRound);
        updater.Pause();
        ASSERT_TRUE(host.ui.Flush());
        const LONG level = 1 + round % kSegmentsPerRow;
        EXPECT_EQ(host.plugin.Update(level), 0);
        const testing::AssertionResult exact = FaceOnItsThread(host.ui, host.meter, level, scheme);
        if (!exact && ++wrongRounds <= 3)
            ADD_FAILURE() << "round " << round << ": " << exact.message();
        updater.Resume();
    }
    updater.Pause();
    updater.Stop();
    EXPECT_EQ(wrongRounds, 0) << "rounds whose face was wrong";
    EXPECT_GE(updater.Updates(), kRounds * kUpdatesPerRound);
    EXPECT_TRUE(host.DismissAndUnload());
}

// --- out of GDI resources ------------------------------------------------------------

HBITMAP WINAPI NoBitmap(HDC, int, int) {
    return nullptr;
}

// A second InitQLXDLL with the window open, when no bitmap can be made: every
// old image is released as its slot is redecoded, so the controls must be
// left showing nothing rather than a released bitmap. Once bitmaps can be
// made again, the next InitQLXDLL restores the face.
TEST(OutOfGdi, AFailedRedecodeLeavesNoControlOnAReleasedImage) {
    MeterHost host(kMeterAt);
    ASSERT_TRUE(host.InitAndShow());
    constexpr int kImageControls = kImageButtonId; // the controls before it show bitmaps
    HBITMAP before[kImageControls];
    for (int id = 0; id < kImageControls; ++id) {
        before[id] = ShownBitmap(host.meter, id);
        ASSERT_TRUE(GdiObjectAlive(before[id])) << "control " << id;
    }

    ImportPatch noBitmaps(host.plugin.Module(), "gdi32.dll", "CreateCompatibleBitmap",
                          reinterpret_cast<void*>(NoBitmap));
    ASSERT_TRUE(noBitmaps.Patched()) << "the plug-in doesn't import CreateCompatibleBitmap";
    EXPECT_EQ(host.plugin.Init(), 1);
    noBitmaps.Restore();
    for (int id = 0; id < kImageControls; ++id) {
        EXPECT_FALSE(GdiObjectAlive(before[id])) << "control " << id << ": old image kept";
        EXPECT_EQ(ShownBitmap(host.meter, id), nullptr)
            << "control " << id << " shows a released image";
    }

    EXPECT_EQ(host.plugin.Init(), 1);
    for (int id = 0; id < kImageControls; ++id)
        EXPECT_TRUE(GdiObjectAlive(ShownBitmap(host.meter, id)))
            << "control " << id << " after recovery";
    EXPECT_TRUE(host.DismissAndUnload());
}

// --- the plug-in's own calls, held or counted through its import table --------------

// An event that a hook waits on; reset for every case.
struct Hold {
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> thread{0};
    std::atomic<bool> taken{false};
    std::atomic<int> controlId{-1};
    void Arm(DWORD onThread, int id = -1) {
        ResetEvent(reached);
        ResetEvent(release);
        taken = false;
        controlId = id;
        thread = onThread;
    }
    // True the first time `thread` gets here.
    bool TakeOnce() { return GetCurrentThreadId() == thread && !taken.exchange(true); }
};

// --- where the segment rules run ----------------------------------------------

Hold heldWrite;
LRESULT(WINAPI* realSendMessageA)(HWND, UINT, WPARAM, LPARAM);

// The level thread's first image write waits here, the way a preempted thread
// would, until the test lets it go on.
LRESULT WINAPI SendMessageHeldAtFirstWrite(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == STM_SETIMAGE && heldWrite.TakeOnce()) {
        SetEvent(heldWrite.reached);
        WaitForSingleObject(heldWrite.release, kDeadlockBoundMs);
    }
    return realSendMessageA(window, message, wParam, lParam);
}

enum class EarlierWindowGone { WithItsThread, DestroyedByTheHost };

struct LevelWithoutWindowCase {
    const char* name;
    EarlierWindowGone gone;
};

constexpr LevelWithoutWindowCase kLevelWithoutWindowCases[] = {
    {"the earlier window went with its thread", EarlierWindowGone::WithItsThread},
    {"the host destroyed the earlier window", EarlierWindowGone::DestroyedByTheHost},
};

// With no live window a level has no controls to go to. Its thread is held
// at its first image write (if it makes one) while a new window opens on
// another thread; the new window must show that level whole on both rows.
TEST(LevelHandOver, ALevelWithoutAWindowIsShownWholeByTheNextWindow) {
    constexpr LONG kLevel = 7;
    for (const LevelWithoutWindowCase& c : kLevelWithoutWindowCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_EQ(host.plugin.Init(), 1);
        {
            HostUiThread earlier;
            const HWND gone = ShowMeter(earlier, host.plugin, kMeterX, kMeterY);
            ASSERT_NE(gone, nullptr);
            host.plugin.Update(2);
            ASSERT_TRUE(DismissMeter(earlier, gone));
            if (c.gone == EarlierWindowGone::DestroyedByTheHost)
                earlier.Run([&] { DestroyWindow(gone); });
            else
                earlier.Quit();
            ASSERT_FALSE(IsWindow(gone));
        }
        ImportPatch patch(host.plugin.Module(), "user32.dll", "SendMessageA",
                          reinterpret_cast<void*>(SendMessageHeldAtFirstWrite));
        ASSERT_TRUE(patch.Patched());
        realSendMessageA = reinterpret_cast<decltype(realSendMessageA)>(patch.Real());

        const HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<DWORD> levelThreadId{0};
        std::thread levelThread([&] {
            heldWrite.Arm(GetCurrentThreadId());
            levelThreadId = GetCurrentThreadId();
            host.plugin.Update(kLevel);
            SetEvent(returned);
        });
        const HANDLE either[] = {heldWrite.reached, returned};
        EXPECT_NE(WaitForMultipleObjects(2, either, FALSE, kDeadlockBoundMs), WAIT_TIMEOUT);
        const testing::AssertionResult shown = host.Show();
        SetEvent(heldWrite.release);
        EXPECT_EQ(WaitForSingleObject(returned, kDeadlockBoundMs), WAIT_OBJECT_0);
        levelThread.join();
        heldWrite.Arm(0);
        CloseHandle(returned);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(FaceOnItsThread(host.ui, host.meter, kLevel, Scheme::Green));
        EXPECT_TRUE(host.Shows(3)) << "the next update";
        EXPECT_TRUE(host.Dismiss());
        patch.Restore();
        host.Unload();
    }
}

// --- a skin reload while another thread builds the window ------------------------

Hold heldCreation;
HWND(WINAPI* realCreateWindowExA)
(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
constexpr DWORD kCreationHoldMs = 1000;

// Window creation may take the messages other threads send meanwhile, so
// the held builder serves them while it waits (until released, or for a while).
void ServeSentMessagesUntil(HANDLE release, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (DWORD waited = 0; waited < timeoutMs; waited = GetTickCount() - start) {
        const DWORD woke =
            MsgWaitForMultipleObjects(1, &release, FALSE, timeoutMs - waited, QS_SENDMESSAGE);
        if (woke != WAIT_OBJECT_0 + 1)
            return;
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

HWND WINAPI CreateWindowHeldAtControl(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style,
                                      int x, int y, int width, int height, HWND parent, HMENU menu,
                                      HINSTANCE instance, LPVOID parameter) {
    if (parent && reinterpret_cast<INT_PTR>(menu) == heldCreation.controlId &&
        heldCreation.TakeOnce()) {
        SetEvent(heldCreation.reached);
        ServeSentMessagesUntil(heldCreation.release, kCreationHoldMs);
    }
    return realCreateWindowExA(exStyle, className, title, style, x, y, width, height, parent, menu,
                               instance, parameter);
}

struct ReloadDuringBuildCase {
    const char* name;
    int heldControl;
};

constexpr ReloadDuringBuildCase kReloadDuringBuildCases[] = {
    {"at the first panel", 0},
    {"at a segment", 7},
    {"at the image button", 19},
};

// InitQLXDLL decodes the skin again, releasing every image it decoded before.
// While it runs, another thread is held at creating one control of a new
// window, the image for it already chosen: no control may end up showing a
// released image, and the InitQLXDLL still fills its records.
TEST(SkinReload, AnInitWhileAnotherThreadBuildsTheWindowLeavesEveryControlOnALiveImage) {
    for (const ReloadDuringBuildCase& c : kReloadDuringBuildCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_EQ(host.plugin.Init(), 1);
        ImportPatch patch(host.plugin.Module(), "user32.dll", "CreateWindowExA",
                          reinterpret_cast<void*>(CreateWindowHeldAtControl));
        ASSERT_TRUE(patch.Patched());
        realCreateWindowExA = reinterpret_cast<decltype(realCreateWindowExA)>(patch.Real());
        heldCreation.Arm(host.ui.ThreadId(), c.heldControl);

        testing::AssertionResult shown = testing::AssertionFailure();
        std::thread builder([&] { shown = host.Show(); });
        EXPECT_EQ(WaitForSingleObject(heldCreation.reached, kDeadlockBoundMs), WAIT_OBJECT_0);
        QlxPluginInfo info = {};
        QlxPluginSettings settings = {};
        std::thread initializer([&] {
            EXPECT_EQ(host.plugin.Call().InitQLXDLL(&info, &settings), 1);
            SetEvent(heldCreation.release);
        });
        initializer.join();
        builder.join();
        heldCreation.Arm(0);
        patch.Restore();

        EXPECT_TRUE(TextsZeroOrLive(info, true));
        EXPECT_EQ(settings.segmentCount, 7);
        ASSERT_TRUE(shown);
        EXPECT_EQ(AliveCount(CaptureShownObjects(host.meter)), kLiveShownObjects);
        EXPECT_TRUE(host.Shows(4));
        EXPECT_TRUE(host.DismissAndUnload());
    }
}

// --- InitQLXDLL from a host hook on the meter's own thread ---------------------------

enum class HookedWork { Show, UpdateOnItsThread, InitOnItsThread, RightPress };

struct ReentrantInitCase {
    const char* name;
    HookedWork work; // what the meter's thread is doing when the hook calls
    UINT message;    // the message the hook calls InitQLXDLL on, once
    int controlId;   // for a message to a control: which one (-1: any window)
    Scheme schemeAfter;
};

constexpr ReentrantInitCase kReentrantInitCases[] = {
    {"while the controls are created", HookedWork::Show, WM_CREATE, 7, Scheme::Green},
    {"inside a level change", HookedWork::UpdateOnItsThread, STM_SETIMAGE, -1, Scheme::Green},
    {"inside a skin reload", HookedWork::InitOnItsThread, STM_SETIMAGE, -1, Scheme::Green},
    {"inside a scheme switch", HookedWork::RightPress, STM_SETIMAGE, -1, Scheme::Yellow},
};

struct HookedInit {
    std::atomic<bool> armed{false};
    UINT message = 0;
    int controlId = -1;
    const LoadedPlugin* plugin = nullptr;
    QlxPluginInfo info = {};
    QlxPluginSettings settings = {};
    LONG result = -1;
};
HookedInit hookedInit;

LRESULT CALLBACK InitFromCallWndProcHook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->message == hookedInit.message &&
        (hookedInit.controlId < 0 || ((GetWindowLongA(sent->hwnd, GWL_STYLE) & WS_CHILD) &&
                                      GetDlgCtrlID(sent->hwnd) == hookedInit.controlId)) &&
        hookedInit.armed.exchange(false))
        hookedInit.result =
            hookedInit.plugin->Call().InitQLXDLL(&hookedInit.info, &hookedInit.settings);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A host's WH_CALLWNDPROC hook sees the messages the meter's thread sends its
// own controls, and may call InitQLXDLL from there. The call must fill its
// records and return, the work it interrupted must finish, and every control
// must end on a live image of the face the updates ask for.
TEST(ReentrantInit, AnInitFromAHookOnTheMetersThreadReturnsAndLeavesTheFaceWhole) {
    for (const ReentrantInitCase& c : kReentrantInitCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_EQ(host.plugin.Init(), 1);
        HHOOK hook = nullptr;
        host.ui.Run([&] {
            hook = SetWindowsHookExA(WH_CALLWNDPROC, InitFromCallWndProcHook, nullptr,
                                     GetCurrentThreadId());
        });
        ASSERT_NE(hook, nullptr);
        if (c.work != HookedWork::Show) {
            ASSERT_TRUE(host.Show());
            host.plugin.Update(2);
        }
        hookedInit.info = QlxPluginInfo{};
        hookedInit.settings = QlxPluginSettings{};
        hookedInit.result = -1;
        hookedInit.message = c.message;
        hookedInit.controlId = c.controlId;
        hookedInit.plugin = &host.plugin;
        hookedInit.armed = true;

        const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread work([&] {
            switch (c.work) {
            case HookedWork::Show:
                host.Show(); // its meter is checked below, with the others'
                break;
            case HookedWork::UpdateOnItsThread:
                host.ui.Run([&] { host.plugin.Update(5); });
                break;
            case HookedWork::InitOnItsThread:
                host.ui.Run([&] {
                    QlxPluginInfo info = {};
                    QlxPluginSettings settings = {};
                    EXPECT_EQ(host.plugin.Call().InitQLXDLL(&info, &settings), 1);
                });
                break;
            case HookedWork::RightPress:
                PostRightPress(host.meter);
                host.ui.Flush();
                break;
            }
            SetEvent(done);
        });
        if (WaitForSingleObject(done, kDeadlockBoundMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the meter's thread never came back from the hooked InitQLXDLL";
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 1); // its thread holds what nothing else frees
        }
        work.join();
        CloseHandle(done);
        EXPECT_FALSE(hookedInit.armed) << "the hook never called InitQLXDLL";
        EXPECT_EQ(hookedInit.result, 1);
        EXPECT_TRUE(TextsZeroOrLive(hookedInit.info, true));
        EXPECT_EQ(hookedInit.settings.segmentCount, 7);

        ASSERT_NE(host.meter, nullptr);
        ASSERT_TRUE(host.ui.Flush());
        EXPECT_EQ(AliveCount(CaptureShownObjects(host.meter)), kLiveShownObjects);
        EXPECT_TRUE(host.Shows(4, c.schemeAfter));
        EXPECT_TRUE(host.Dismiss());
        host.ui.Run([&] { UnhookWindowsHookEx(hook); });
        host.Unload();
    }
}

// --- simultaneous InitQLXDLL calls ---------------------------------------------------

// Every bitmap and icon the plug-in makes, so that an unload can be checked
// for leaving none of them alive.
struct MadeImages {
    std::mutex lock;
    std::vector<HANDLE> handles;
    void Add(HANDLE image) {
        if (!image)
            return;
        std::lock_guard<std::mutex> guard(lock);
        handles.push_back(image);
    }
};
MadeImages madeImages;
HBITMAP(WINAPI* realCreateCompatibleBitmap)(HDC, int, int);
HICON(WINAPI* realCreateIconFromResourceEx)(PBYTE, DWORD, BOOL, DWORD, int, int, UINT);
HICON(WINAPI* realCreateIconFromResource)(PBYTE, DWORD, BOOL, DWORD);

HBITMAP WINAPI CountedCreateCompatibleBitmap(HDC dc, int width, int height) {
    const HBITMAP bitmap = realCreateCompatibleBitmap(dc, width, height);
    madeImages.Add(bitmap);
    return bitmap;
}
HICON WINAPI CountedCreateIconFromResourceEx(PBYTE bits, DWORD size, BOOL icon, DWORD version,
                                             int width, int height, UINT flags) {
    const HICON made =
        realCreateIconFromResourceEx(bits, size, icon, version, width, height, flags);
    madeImages.Add(made);
    return made;
}
HICON WINAPI CountedCreateIconFromResource(PBYTE bits, DWORD size, BOOL icon, DWORD version) {
    const HICON made = realCreateIconFromResource(bits, size, icon, version);
    madeImages.Add(made);
    return made;
}

// The three patches that count the images a load of the plug-in makes.
struct CountedImages {
    explicit CountedImages(const LoadedPlugin& plugin)
        : bitmaps(plugin.Module(), "gdi32.dll", "CreateCompatibleBitmap",
                  reinterpret_cast<void*>(CountedCreateCompatibleBitmap)),
          iconsEx(plugin.Module(), "user32.dll", "CreateIconFromResourceEx",
                  reinterpret_cast<void*>(CountedCreateIconFromResourceEx)),
          icons(plugin.Module(), "user32.dll", "CreateIconFromResource",
                reinterpret_cast<void*>(CountedCreateIconFromResource)) {
        madeImages.handles.clear();
        realCreateCompatibleBitmap =
            reinterpret_cast<decltype(realCreateCompatibleBitmap)>(bitmaps.Real());
        realCreateIconFromResourceEx =
            reinterpret_cast<decltype(realCreateIconFromResourceEx)>(iconsEx.Real());
        realCreateIconFromResource =
            reinterpret_cast<decltype(realCreateIconFromResource)>(icons.Real());
    }
    bool Patched() const { return bitmaps.Patched() && iconsEx.Patched() && icons.Patched(); }
    ImportPatch bitmaps;
    ImportPatch iconsEx;
    ImportPatch icons;
};

std::unique_ptr<CountedImages> CountImagesOf(const LoadedPlugin& plugin) {
    auto counted = std::make_unique<CountedImages>(plugin);
    EXPECT_TRUE(counted->Patched());
    return counted;
}

int AliveMadeImages() {
    int alive = 0;
    for (HANDLE image : madeImages.handles)
        alive += GetObjectType(image) == OBJ_BITMAP || IconAlive(static_cast<HICON>(image));
    return alive;
}

// Validates the heaps made since `before`: the module's own.
testing::AssertionResult NewHeapsValid(const std::set<HANDLE>& before) {
    int validated = 0;
    for (HANDLE heap : ProcessHeaps()) {
        if (before.count(heap))
            continue;
        if (!HeapValidate(heap, 0, nullptr))
            return testing::AssertionFailure() << "heap " << heap << " is corrupt";
        ++validated;
    }
    if (validated == 0)
        return testing::AssertionFailure() << "the module's heap was not found";
    return testing::AssertionSuccess();
}

struct SimultaneousInitCase {
    const char* name;
    int threads;
    int loads;
    int callsPerThread;
};

constexpr SimultaneousInitCase kSimultaneousInitCases[] = {
    {"4 threads make the first call of a fresh load, 50 loads", 4, 50, 1},
    {"2 threads x 30 calls", 2, 1, 30},
    {"4 threads x 20 calls", 4, 1, 20},
};

// Each thread has records of its own and starts at the same moment as the
// others. Every call must fill its records, the heaps must stay sound, and
// the unload must leave none of the images the calls made alive.
TEST(SimultaneousInit, CallsFromSeveralThreadsFillEveryRecordAndLeakNothing) {
    for (const SimultaneousInitCase& c : kSimultaneousInitCases) {
        SCOPED_TRACE(c.name);
        for (int load = 0; load < c.loads; ++load) {
            SCOPED_TRACE("load " + std::to_string(load));
            const std::set<HANDLE> heapsBefore = ProcessHeaps();
            LoadedPlugin plugin;
            ASSERT_TRUE(plugin.Loaded());
            CountedImages counted(plugin);
            ASSERT_TRUE(counted.Patched());

            struct Records {
                QlxPluginInfo info = {};
                QlxPluginSettings settings = {};
                int wrongResults = 0;
            };
            std::vector<Records> records(c.threads);
            const HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            std::vector<std::thread> threads;
            for (Records& mine : records)
                threads.emplace_back([&] {
                    WaitForSingleObject(start, kDeadlockBoundMs);
                    for (int call = 0; call < c.callsPerThread; ++call)
                        mine.wrongResults +=
                            plugin.Call().InitQLXDLL(&mine.info, &mine.settings) != 1;
                });
            SetEvent(start);
            for (std::thread& thread : threads)
                thread.join();
            CloseHandle(start);

            for (const Records& mine : records) {
                EXPECT_EQ(mine.wrongResults, 0);
                EXPECT_TRUE(TextsZeroOrLive(mine.info, true));
                EXPECT_EQ(mine.settings.reserved, 150);
                EXPECT_EQ(mine.settings.segmentCount, 7);
            }
            EXPECT_TRUE(NewHeapsValid(heapsBefore));
            EXPECT_GE(madeImages.handles.size(), 32u) << "the decodes were not seen";
            counted.bitmaps.Restore();
            counted.iconsEx.Restore();
            counted.icons.Restore();
            plugin.Unload();
            EXPECT_EQ(AliveMadeImages(), 0) << "of " << madeImages.handles.size() << " images made";
            if (HasFailure())
                break;
        }
    }
}

// --- unloading while the window's thread does not answer ---------------------------

enum class Unanswering { WaitsInsideACall, Suspended };

// Suspends a host's UI thread where it holds nothing of the system's: parked
// in a plain wait inside work it was given. Suspended at any other moment it
// may hold one of Wine's own window locks (in the middle of a paint or a
// message call), and then every thread of the process that so much as asks
// whether a window exists waits for it: the host's doing, which no plug-in
// can help. Resumed, and let go of that work, when it goes.
class ParkedSuspension {
  public:
    explicit ParkedSuspension(HostUiThread& ui)
        : parked_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        runner_ = std::thread([this, &ui] {
            ui.Run([this] {
                SetEvent(parked_);
                WaitForSingleObject(release_, kDeadlockBoundMs);
            });
        });
        if (WaitForSingleObject(parked_, kDeadlockBoundMs) != WAIT_OBJECT_0)
            return;
        thread_ = OpenThread(THREAD_SUSPEND_RESUME, FALSE, ui.ThreadId());
        if (thread_ && SuspendThread(thread_) == static_cast<DWORD>(-1)) {
            CloseHandle(thread_);
            thread_ = nullptr;
        }
    }
    ~ParkedSuspension() {
        // Released first: the wait it is parked in ends only once it runs again.
        SetEvent(release_);
        if (thread_) {
            ResumeThread(thread_);
            CloseHandle(thread_);
        }
        runner_.join();
        CloseHandle(parked_);
        CloseHandle(release_);
    }
    ParkedSuspension(const ParkedSuspension&) = delete;
    ParkedSuspension& operator=(const ParkedSuspension&) = delete;
    bool Suspended() const { return thread_ != nullptr; }

  private:
    HANDLE parked_;
    HANDLE release_;
    HANDLE thread_ = nullptr;
    std::thread runner_;
};

struct UnansweredUnloadCase {
    const char* name;
    Unanswering how;
};

constexpr UnansweredUnloadCase kUnansweredUnloadCases[] = {
    {"the window's thread waits inside a call", Unanswering::WaitsInsideACall},
    {"the window's thread is suspended", Unanswering::Suspended},
};

// Whether a class `name` under `instance` has its procedure inside `image`.
bool ClassRunsCodeIn(HINSTANCE instance, const char* name, const BYTE* image, SIZE_T size) {
    WNDCLASSA found{};
    if (!GetClassInfoA(instance, name, &found))
        return false;
    const auto* procedure = reinterpret_cast<const BYTE*>(found.lpfnWndProc);
    return procedure >= image && procedure < image + size;
}

// An unload while the window's thread doesn't answer can't destroy the
// window. It must still release every image and brush the library made, and
// leave no class, under the host's name or the library's, whose procedure lies
// in the unloaded code; the next load shows its meter as usual.
TEST(Teardown, UnloadWhileTheWindowsThreadDoesNotAnswerReleasesWhatItMadeAndNoClassRunsItsCode) {
    for (const UnansweredUnloadCase& c : kUnansweredUnloadCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        std::unique_ptr<CountedImages> counted = CountImagesOf(host.plugin);
        ASSERT_TRUE(host.InitAndShow());
        ASSERT_TRUE(host.Dismiss());
        const HWND meter = host.meter;
        const ShownObjects shown = CaptureShownObjects(meter);
        ASSERT_EQ(AliveCount(shown), kLiveShownObjects);
        const auto* image = reinterpret_cast<const BYTE*>(host.plugin.Module());
        const SIZE_T imageSize = ImageSizeOf(host.plugin.Module());
        const auto library = reinterpret_cast<HINSTANCE>(host.plugin.Module());
        counted.reset();

        const HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread keepBusy;
        std::unique_ptr<ParkedSuspension> suspension;
        if (c.how == Unanswering::WaitsInsideACall) {
            keepBusy = std::thread([&] {
                host.ui.Run([&] {
                    SetEvent(entered);
                    WaitForSingleObject(release, kDeadlockBoundMs);
                });
            });
            EXPECT_EQ(WaitForSingleObject(entered, kDeadlockBoundMs), WAIT_OBJECT_0);
        } else {
            suspension = std::make_unique<ParkedSuspension>(host.ui);
            ASSERT_TRUE(suspension->Suspended());
        }
        host.plugin.Unload();
        EXPECT_EQ(AliveCount(shown), 0) << "of the objects the meter showed";
        EXPECT_EQ(AliveMadeImages(), 0) << "of the images the library made";
        for (const char* name : {kMeterClass, kTemplateClass})
            for (HINSTANCE instance : {GetModuleHandleA(nullptr), library}) {
                EXPECT_FALSE(ClassRunsCodeIn(instance, name, image, imageSize))
                    << name << " runs the unloaded code";
            }
        EXPECT_FALSE(ClassRegistered(kMeterClass)) << "the host's name is still taken";
        suspension.reset();
        SetEvent(release);
        if (keepBusy.joinable())
            keepBusy.join();
        CloseHandle(entered);
        CloseHandle(release);
        RepaintAndPump(host.ui);
        EXPECT_FALSE(IsWindow(meter)) << "the window outlived its thread's next messages";

        host.plugin.Reload();
        ASSERT_TRUE(host.InitAndShow());
        EXPECT_TRUE(host.Shows(6));
        EXPECT_TRUE(host.DismissAndUnload());
        EXPECT_TRUE(NothingOfTheLibraryLeft());
    }
}

// --- a meter loop whose thread died inside it --------------------------------------

enum class LoopThreadEnd { ExitThreadFromATimer, TerminatedByTheHost };

struct DeadLoopCase {
    const char* name;
    LoopThreadEnd end;
};

constexpr DeadLoopCase kDeadLoopCases[] = {
    {"ExitThread from a timer inside the loop", LoopThreadEnd::ExitThreadFromATimer},
    {"TerminateThread while the loop runs", LoopThreadEnd::TerminatedByTheHost},
};

constexpr UINT kExitTimerMs = 200;

Hold loopWait;
std::atomic<bool> loopStopsAtItsWait{false};
BOOL(WINAPI* realGetMessageA)(LPMSG, HWND, UINT, UINT);

// The plug-in calls GetMessageA only in its loop's wait, after the window is
// built and the skin lock let go: a thread ended from here leaves no lock of
// the plug-in's held. A thread the host terminates stops here for good, in a
// plain wait: terminated anywhere inside GetMessageA, or in painting what it
// dispatched, it could die holding a lock of the system's own, which a
// terminated thread never lets go (Wine's font lock, for one, so the next
// window of the process never gets made).
BOOL WINAPI GetMessageAtTheLoopsWait(LPMSG message, HWND window, UINT first, UINT last) {
    if (GetCurrentThreadId() == loopWait.thread) {
        SetEvent(loopWait.reached);
        if (loopStopsAtItsWait)
            WaitForSingleObject(loopWait.release, INFINITE); // never set: ends by TerminateThread
    }
    return realGetMessageA(message, window, first, last);
}

void CALLBACK ExitThreadFromTimer(HWND, UINT, UINT_PTR, DWORD) {
    ExitThread(0);
}

struct DyingLoop {
    const LoadedPlugin* plugin;
    LoopThreadEnd end;
};

DWORD WINAPI ShowAndDie(LPVOID parameter) {
    const auto* loop = static_cast<const DyingLoop*>(parameter);
    if (loop->end == LoopThreadEnd::ExitThreadFromATimer)
        SetTimer(nullptr, 0, kExitTimerMs, ExitThreadFromTimer);
    loop->plugin->Call().ShowDLLQLXWindow(kMeterX, kMeterY);
    return 0;
}

// Once the thread running ShowDLLQLXWindow has died in it, its loop no
// longer runs: a later call, from another thread, shows a working meter.
TEST(DeadLoop, AShowAfterTheLoopsThreadDiedInsideItWorks) {
    for (const DeadLoopCase& c : kDeadLoopCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_EQ(host.plugin.Init(), 1);
        ImportPatch patch(host.plugin.Module(), "user32.dll", "GetMessageA",
                          reinterpret_cast<void*>(GetMessageAtTheLoopsWait));
        ASSERT_TRUE(patch.Patched());
        realGetMessageA = reinterpret_cast<decltype(realGetMessageA)>(patch.Real());
        DyingLoop loop{&host.plugin, c.end};
        DWORD threadId = 0;
        const HANDLE thread =
            CreateThread(nullptr, 0, ShowAndDie, &loop, CREATE_SUSPENDED, &threadId);
        ASSERT_NE(thread, nullptr);
        loopWait.Arm(threadId);
        loopStopsAtItsWait = c.end == LoopThreadEnd::TerminatedByTheHost;
        ResumeThread(thread);
        if (c.end == LoopThreadEnd::TerminatedByTheHost) {
            EXPECT_EQ(WaitForSingleObject(loopWait.reached, kDeadlockBoundMs), WAIT_OBJECT_0)
                << "the loop never came to its wait";
            const HWND meter = FindMeterWindowOf(threadId);
            EXPECT_NE(meter, nullptr) << "the meter never came up";
            EXPECT_NE(GetDlgItem(meter, kImageButtonId), nullptr) << "the meter was not built";
            TerminateThread(thread, 0);
        }
        EXPECT_EQ(WaitForSingleObject(thread, kDeadlockBoundMs), WAIT_OBJECT_0);
        CloseHandle(thread);
        loopWait.Arm(0);
        patch.Restore();

        ASSERT_TRUE(host.Show()) << "ShowDLLQLXWindow still counts the dead loop";
        EXPECT_TRUE(host.Shows(4));
        EXPECT_TRUE(host.DismissAndUnload());
    }
}

// --- the host's own call to the entry point while the meter runs ------------------

struct EntryPointDetachCase {
    const char* name;
    bool fromTheLoopsThread; // else from another thread
    bool processExiting;     // the reserved word the loader passes when the process ends
};

constexpr EntryPointDetachCase kEntryPointDetachCases[] = {
    {"from another thread", false, false},
    {"from another thread, as at process exit", false, true},
    {"from code the loop dispatched", true, false},
    {"from code the loop dispatched, as at process exit", true, true},
};

// A host that calls DLLEntryPoint(DLL_PROCESS_DETACH) itself leaves the
// library mapped. While the meter's loop runs the detach is not carried out:
// the meter keeps working. Once the loop has ended the same call tears the
// module down, as the loader's would, and an attach starts it again.
TEST(EntryPoint, ADetachWhileTheMeterRunsLeavesItRunningAndOneAfterItTearsDown) {
    for (const EntryPointDetachCase& c : kEntryPointDetachCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_TRUE(host.InitAndShow());
        const PluginExports& call = host.plugin.Call();
        LPVOID reserved = c.processExiting ? reinterpret_cast<LPVOID>(1) : nullptr;
        const auto detach = [&] {
            EXPECT_EQ(call.DLLEntryPoint(nullptr, DLL_PROCESS_DETACH, reserved), 1);
        };
        if (c.fromTheLoopsThread)
            host.ui.Run(detach);
        else
            detach();
        EXPECT_TRUE(IsWindow(host.meter));
        EXPECT_EQ(host.plugin.Update(4), 0);
        EXPECT_TRUE(FaceOnItsThread(host.ui, host.meter, 4, Scheme::Green));
        PostRightPress(host.meter);
        ASSERT_TRUE(host.ui.Flush());
        EXPECT_TRUE(host.Shows(6, Scheme::Yellow));
        ASSERT_TRUE(host.Dismiss());

        host.ui.Run(
            [&] { EXPECT_EQ(call.DLLEntryPoint(nullptr, DLL_PROCESS_DETACH, nullptr), 1); });
        EXPECT_FALSE(IsWindow(host.meter)) << "a detach after the loop ended left the window";
        EXPECT_TRUE(NothingOfTheLibraryLeft());
        EXPECT_EQ(call.DLLEntryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        ASSERT_TRUE(host.InitAndShow());
        EXPECT_TRUE(host.Shows(3)) << "after the new attach";
        EXPECT_TRUE(host.DismissAndUnload());
    }
}

// --- a window thread that takes no messages for a while ---------------------------

struct SilentWindowThreadCase {
    const char* name;
    std::vector<LONG> levels; // delivered while the window's thread takes no messages
};

const SilentWindowThreadCase kSilentWindowThreadCases[] = {
    {"one update", {5}},
    {"several updates: the last one counts", {5, 2, 6, 1}},
    {"level 0 last", {3, 0}},
};

// Far longer than any hand-over may wait: only a hang takes this long.
constexpr DWORD kSilenceBoundMs = 10000;

struct MeteringRun {
    const LoadedPlugin* plugin;
    const std::vector<LONG>* levels;
};

DWORD WINAPI DeliverLevels(LPVOID parameter) {
    const auto* run = static_cast<const MeteringRun*>(parameter);
    for (LONG level : *run->levels)
        run->plugin->Update(level);
    return 0;
}

// The host's window thread, which owns the meter, waits for its metering
// thread without serving messages. The metering thread's updates must still
// return, and the last of them must show once the window's thread serves
// messages again.
TEST(BoundedHandOver, UpdatesReturnWhileTheWindowsThreadTakesNoMessagesAndShowLater) {
    for (const SilentWindowThreadCase& c : kSilentWindowThreadCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_TRUE(host.InitAndShow());
        host.plugin.Update(7);
        MeteringRun run{&host.plugin, &c.levels};
        HANDLE metering = nullptr;
        bool meteringEnded = false;
        host.ui.Run([&] {
            metering = CreateThread(nullptr, 0, DeliverLevels, &run, 0, nullptr);
            meteringEnded = WaitForSingleObject(metering, kSilenceBoundMs) == WAIT_OBJECT_0;
        });
        EXPECT_TRUE(meteringEnded) << "an update waits for a thread that takes no messages";
        EXPECT_EQ(WaitForSingleObject(metering, kDeadlockBoundMs), WAIT_OBJECT_0);
        CloseHandle(metering);
        ASSERT_TRUE(host.ui.Flush());
        EXPECT_TRUE(FaceOnItsThread(host.ui, host.meter, c.levels.back(), Scheme::Green));
        EXPECT_TRUE(host.Shows(2)) << "the next update";
        EXPECT_TRUE(host.DismissAndUnload());
    }
}

// --- a skin reload asked for from another thread -----------------------------------

enum class Silence { Suspended, WaitsForTheCaller };

struct SilentReloadCase {
    const char* name;
    Silence silence;
};

constexpr SilentReloadCase kSilentReloadCases[] = {
    {"the window's thread is suspended", Silence::Suspended},
    {"the window's thread waits for the thread that calls", Silence::WaitsForTheCaller},
};

// Calls made while the window's thread takes no messages: the first queues a
// reload and waits its while for it; the others, the reload still unanswered,
// add no wait of their own. At a full wait each, they would outlast
// kSilenceBoundMs several times over.
constexpr int kInitsWhileSilent = 20;

struct InitRun {
    const LoadedPlugin* plugin;
    QlxPluginInfo info = {};
    QlxPluginSettings settings = {};
    LONG result = -1;
    int callsFilled = 0; // calls that returned 1 with both records filled
};

DWORD WINAPI InitOverAndOver(LPVOID parameter) {
    auto* run = static_cast<InitRun*>(parameter);
    for (int call = 0; call < kInitsWhileSilent; ++call) {
        run->info = QlxPluginInfo{};
        run->settings = QlxPluginSettings{};
        run->result = run->plugin->Call().InitQLXDLL(&run->info, &run->settings);
        if (run->result == 1 && TextsZeroOrLive(run->info, true) && run->settings.segmentCount == 7)
            ++run->callsFilled;
    }
    return 0;
}

// InitQLXDLL decodes the skin on the window's thread while the window is open.
// A window thread that takes no messages for a while must not keep the calls
// from returning with their records filled, nor each of them wait for it;
// once that thread serves messages again every control shows a live image
// and the level it had.
TEST(BoundedReload, AnInitReturnsWhileTheWindowsThreadTakesNoMessagesAndTheFaceStaysWhole) {
    for (const SilentReloadCase& c : kSilentReloadCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_TRUE(host.InitAndShow());
        host.plugin.Update(5);
        ASSERT_TRUE(host.ui.Flush());
        InitRun run{&host.plugin};
        HANDLE initializer = nullptr;
        bool initEnded = false;
        if (c.silence == Silence::Suspended) {
            const ParkedSuspension suspension(host.ui);
            ASSERT_TRUE(suspension.Suspended());
            initializer = CreateThread(nullptr, 0, InitOverAndOver, &run, 0, nullptr);
            initEnded = WaitForSingleObject(initializer, kSilenceBoundMs) == WAIT_OBJECT_0;
        } else {
            host.ui.Run([&] {
                initializer = CreateThread(nullptr, 0, InitOverAndOver, &run, 0, nullptr);
                initEnded = WaitForSingleObject(initializer, kSilenceBoundMs) == WAIT_OBJECT_0;
            });
        }
        EXPECT_TRUE(initEnded) << "InitQLXDLL waits for a thread that takes no messages";
        EXPECT_EQ(WaitForSingleObject(initializer, kDeadlockBoundMs), WAIT_OBJECT_0);
        CloseHandle(initializer);
        EXPECT_EQ(run.callsFilled, kInitsWhileSilent);
        EXPECT_EQ(run.result, 1);
        EXPECT_TRUE(TextsZeroOrLive(run.info, true));
        EXPECT_EQ(run.settings.segmentCount, 7);

        ASSERT_TRUE(host.ui.Flush());
        EXPECT_EQ(AliveCount(CaptureShownObjects(host.meter)), kLiveShownObjects);
        EXPECT_TRUE(FaceOnItsThread(host.ui, host.meter, 5, Scheme::Green));
        EXPECT_TRUE(host.Shows(2)) << "the next update";
        EXPECT_TRUE(host.DismissAndUnload());
    }
}

enum class LoopedCall { Init, Update };

struct CallLoopCase {
    const char* name;
    int threads;
    LoopedCall call;
};

constexpr CallLoopCase kCallLoopCases[] = {
    {"InitQLXDLL from one thread", 1, LoopedCall::Init},
    {"InitQLXDLL from three threads", 3, LoopedCall::Init},
    {"UpdateSpecValues from one thread", 1, LoopedCall::Update},
    {"UpdateSpecValues from four threads", 4, LoopedCall::Update},
};

constexpr int kCallsBeforeTheClose = 5; // per thread

// Host threads that call InitQLXDLL or UpdateSpecValues over and over while
// the meter is open must not keep a close request posted to it waiting behind
// their reloads or levels: the window's thread gets back to its loop between
// them, however fast new ones come in.
TEST(CallsInALoop, FromOtherThreadsLetAPostedCloseThrough) {
    for (const CallLoopCase& c : kCallLoopCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_TRUE(host.InitAndShow());
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::thread> looping;
        for (int t = 0; t < c.threads; ++t)
            looping.emplace_back([&, t] {
                QlxPluginInfo info = {};
                QlxPluginSettings settings = {};
                for (LONG level = t; !stop; level = level == 0 ? 7 : 0) {
                    if (c.call == LoopedCall::Init)
                        host.plugin.Call().InitQLXDLL(&info, &settings);
                    else
                        host.plugin.Update(level);
                    ++calls;
                }
            });
        const DWORD start = GetTickCount();
        while (calls < kCallsBeforeTheClose * c.threads &&
               GetTickCount() - start < kDeadlockBoundMs)
            Sleep(10);
        EXPECT_GE(calls, kCallsBeforeTheClose * c.threads) << "the calls never got going";
        const testing::AssertionResult dismissed = host.Dismiss();
        stop = true;
        for (std::thread& thread : looping)
            thread.join();
        EXPECT_TRUE(dismissed) << "the close waited behind " << calls << " calls";
        if (!dismissed)
            continue; // the thread has been ended; its window went with it
        ASSERT_TRUE(host.ui.Flush());
        EXPECT_EQ(AliveCount(CaptureShownObjects(host.meter)), kLiveShownObjects);
        host.Unload();
    }
}

// --- a host thread that dies inside an update -------------------------------------

enum class SenderEnd { TerminatedByTheHost, ExitThreadInside };

struct DeadSenderCase {
    const char* name;
    SenderEnd end;
};

constexpr DeadSenderCase kDeadSenderCases[] = {
    {"TerminateThread while its hand-over waits", SenderEnd::TerminatedByTheHost},
    {"ExitThread inside its hand-over", SenderEnd::ExitThreadInside},
};

Hold heldHandOver;
std::atomic<SenderEnd> handOverEnd{SenderEnd::TerminatedByTheHost};

// The armed thread's hand-over stops here, before the window's thread is
// asked: it waits to be ended by the host, or ends itself.
LRESULT WINAPI SendMessageTimeoutDyingInside(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR) {
    if (heldHandOver.TakeOnce()) {
        SetEvent(heldHandOver.reached);
        if (handOverEnd == SenderEnd::ExitThreadInside)
            ExitThread(0);
        WaitForSingleObject(heldHandOver.release, kDeadlockBoundMs);
    }
    return 0;
}

// A host thread that dies inside UpdateSpecValues leaves its hand-over
// unfinished. A level from another thread after that must still show at once.
TEST(LevelHandOver, ASenderThatDiedInsideItsHandOverHoldsUpNoLaterLevel) {
    for (const DeadSenderCase& c : kDeadSenderCases) {
        SCOPED_TRACE(c.name);
        MeterHost host(kMeterAt);
        ASSERT_TRUE(host.InitAndShow());
        ASSERT_TRUE(host.Shows(2));

        ImportPatch patch(host.plugin.Module(), "user32.dll", "SendMessageTimeoutA",
                          reinterpret_cast<void*>(SendMessageTimeoutDyingInside));
        ASSERT_TRUE(patch.Patched());
        handOverEnd = c.end;
        const std::vector<LONG> levels{6};
        MeteringRun run{&host.plugin, &levels};
        DWORD senderId = 0;
        const HANDLE sender =
            CreateThread(nullptr, 0, DeliverLevels, &run, CREATE_SUSPENDED, &senderId);
        ASSERT_NE(sender, nullptr);
        heldHandOver.Arm(senderId);
        ResumeThread(sender);
        EXPECT_EQ(WaitForSingleObject(heldHandOver.reached, kDeadlockBoundMs), WAIT_OBJECT_0);
        if (c.end == SenderEnd::TerminatedByTheHost)
            TerminateThread(sender, 0);
        EXPECT_EQ(WaitForSingleObject(sender, kDeadlockBoundMs), WAIT_OBJECT_0);
        CloseHandle(sender);
        heldHandOver.Arm(0);
        patch.Restore();

        std::thread later([&] { host.plugin.Update(5); });
        later.join();
        ASSERT_TRUE(host.ui.Flush());
        EXPECT_TRUE(FaceOnItsThread(host.ui, host.meter, 5, Scheme::Green))
            << "the level after the death";
        EXPECT_TRUE(host.DismissAndUnload());
    }
}

} // namespace
