// The plug-in as its host drives it: exports, fixed results, the two records
// it fills, what survives an unload, and the host's own window classes.
#include "plugin/export_table.h"
#include "support/host_ui_thread.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/process_heaps.h"
#include "support/process_usage.h"
#include "support/window_probe.h"
#include "version.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ExpectedText {
    int word;
    const char* text;
};

// Words 8 to 10 carry texts of our own; only that they are set is checked.
constexpr ExpectedText kNamedTexts[] = {
    {1, "TarvikVUMeter"}, {2, "Tarvik VU-Meter"}, {3, VU_VERSION}, {4, "Quellmarr"}, {5, "2003"},
    {6, "Sep."},          {7, "brellowind"},      {11, "keine"},
};
constexpr int kTextWords[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

void ExpectFilledRecords(const LoadedPlugin& plugin) {
    EXPECT_EQ(plugin.info.kind, 1);
    for (const ExpectedText& expected : kNamedTexts) {
        ASSERT_NE(InfoText(plugin.info, expected.word), nullptr) << "word " << expected.word;
        EXPECT_STREQ(InfoText(plugin.info, expected.word), expected.text)
            << "word " << expected.word;
    }
    for (int word : kTextWords) {
        ASSERT_NE(InfoText(plugin.info, word), nullptr) << "word " << word;
        EXPECT_GT(std::strlen(InfoText(plugin.info, word)), 0u) << "word " << word;
    }
    EXPECT_EQ(plugin.settings.reserved, 150);
    EXPECT_EQ(plugin.settings.segmentCount, 7);
}

TEST(PluginExports, NamesAndOrdinalsAreThoseTheHostLinksTo) {
    LoadedPlugin plugin;
    for (const PluginExportEntry& e : kExportTable) {
        const FARPROC byName = GetProcAddress(plugin.Module(), e.name);
        const FARPROC byOrdinal =
            GetProcAddress(plugin.Module(), MAKEINTRESOURCEA(static_cast<WORD>(e.ordinal)));
        ASSERT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name;
    }
    EXPECT_EQ(GetProcAddress(plugin.Module(), "_InitQLXDLL@8"), nullptr) << "names are undecorated";
}

// Every export returns its fixed value, also when called first, before the
// records exist, with levels out of range and with a null text.
TEST(PluginExports, FixedResultsInAnyOrderAndWithBadLevels) {
    LoadedPlugin plugin;
    const PluginExports& call = plugin.Call();
    EXPECT_EQ(call.StartVisualProzess(), 1);
    EXPECT_EQ(call.StopVisualProzess(), 1);
    EXPECT_EQ(call.CloseQLXDLL(), 1);
    const LONG kLevels[] = {0, 3, 7, 8, -1, 100, INT_MAX, INT_MIN};
    for (LONG level : kLevels) {
        EXPECT_EQ(plugin.Update(level), 0) << "before init, level " << level;
        EXPECT_EQ(plugin.Update(level, "any text"), 0) << "before init, level " << level;
    }
    EXPECT_EQ(call.UpdateSpecValues(nullptr, nullptr), 0) << "null record";
    EXPECT_EQ(plugin.Init(), 1);
    for (LONG level : kLevels)
        EXPECT_EQ(plugin.Update(level), 0) << "after init, level " << level;
    EXPECT_EQ(call.StartVisualProzess(), 1);
    EXPECT_EQ(call.StopVisualProzess(), 1);
    EXPECT_EQ(call.CloseQLXDLL(), 1);
    EXPECT_EQ(call.CloseQLXDLL(), 1);
    EXPECT_EQ(call.InitQLXDLL(nullptr, nullptr), 1) << "null records are skipped";
}

TEST(PluginExports, EntryPointReasonsOtherThanAttachAndDetachChangeNothing) {
    LoadedPlugin plugin;
    ASSERT_EQ(plugin.Init(), 1);
    const char* name = InfoText(plugin.info, 1);
    for (DWORD reason : {DWORD(DLL_THREAD_ATTACH), DWORD(DLL_THREAD_DETACH)})
        EXPECT_EQ(plugin.Call().DLLEntryPoint(nullptr, reason, nullptr), 1);
    // A repeated attach is not a second start-up: the texts stay valid.
    EXPECT_EQ(plugin.Call().DLLEntryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_STREQ(name, "TarvikVUMeter");
}

TEST(PluginRecords, InitFillsBothRecordsWhateverTheyHeld) {
    LoadedPlugin plugin;
    plugin.settings.reserved = -5;
    plugin.settings.segmentCount = 12345;
    plugin.info.kind = 77;
    EXPECT_EQ(plugin.Init(), 1);
    ExpectFilledRecords(plugin);
}

// Heaps of the host's own, made before the plug-in is loaded, so that the
// module's heap comes after all of them in the process's list of heaps.
class HostHeaps {
  public:
    explicit HostHeaps(int count) {
        constexpr SIZE_T kHeapBytes = 64 * 1024; // a fixed size: 300 of them fit a 32-bit process
        for (int i = 0; i < count; ++i)
            if (const HANDLE heap = HeapCreate(0, 0, kHeapBytes))
                heaps_.push_back(heap);
        EXPECT_EQ(heaps_.size(), static_cast<size_t>(count)) << "heaps made";
    }
    ~HostHeaps() {
        for (HANDLE heap : heaps_)
            HeapDestroy(heap);
    }
    HostHeaps(const HostHeaps&) = delete;
    HostHeaps& operator=(const HostHeaps&) = delete;

  private:
    std::vector<HANDLE> heaps_;
};

// A host with no heaps of its own, and one with more than a list of 64 or 256
// heaps would hold.
constexpr int kHostHeapCounts[] = {0, 300};

TEST(PluginRecords, SecondInitReplacesEveryTextWithAFreshCopy) {
    for (int hostHeaps : kHostHeapCounts) {
        SCOPED_TRACE(testing::Message() << hostHeaps << " heaps of the host's");
        const HostHeaps host(hostHeaps);
        LoadedPlugin plugin;
        ASSERT_EQ(plugin.Init(), 1);
        const QlxPluginInfo first = plugin.info;
        plugin.settings = QlxPluginSettings{};
        EXPECT_EQ(plugin.Init(), 1);
        ExpectFilledRecords(plugin);
        // The first copies were released to the module's heap: another process
        // heap block can't tell us that, but the module's heap can.
        const std::set<const void*> busy = BusyHeapBlocks();
        ASSERT_TRUE(busy.count(InfoText(plugin.info, 1))) << "the new texts were not found";
        for (int word : kTextWords) {
            const void* old = InfoText(first, word);
            if (old == InfoText(plugin.info, word))
                continue; // a new block may lie where a released one was
            if (busy.count(old))
                ADD_FAILURE() << "old text of word " << word << " is still allocated";
        }
    }
}

TEST(PluginRecords, ZeroedSecondRecordLeavesTheFirstRecordsTextsValid) {
    LoadedPlugin plugin;
    ASSERT_EQ(plugin.Init(), 1);
    const QlxPluginInfo first = plugin.info;
    QlxPluginInfo second = {};
    QlxPluginSettings secondSettings = {};
    EXPECT_EQ(plugin.Call().InitQLXDLL(&second, &secondSettings), 1);
    for (const ExpectedText& expected : kNamedTexts) {
        EXPECT_STREQ(InfoText(first, expected.word), expected.text);
        EXPECT_STREQ(InfoText(second, expected.word), expected.text);
        EXPECT_NE(InfoText(first, expected.word), InfoText(second, expected.word));
    }
}

// A word holding a pointer the module never handed out is not released to
// its heap (which would corrupt it); the word simply gets a new text.
TEST(PluginRecords, StrayPointersInTheRecordAreNotReleased) {
    LoadedPlugin plugin;
    char hostOwned[] = "owned by the host";
    for (int word : kTextWords)
        plugin.info.text[word - kFirstTextWord] = hostOwned;
    EXPECT_EQ(plugin.Init(), 1);
    ExpectFilledRecords(plugin);
    EXPECT_STREQ(hostOwned, "owned by the host");
    EXPECT_EQ(plugin.Init(), 1) << "the module's heap is still sound";
    ExpectFilledRecords(plugin);
}

// The texts handed to the host live in the module's own heap, which goes with
// the unload; a new load hands out texts from a heap of its own again.
TEST(PluginLifecycle, UnloadTakesTheHandedOutTextsWithIt) {
    for (int hostHeaps : kHostHeapCounts) {
        SCOPED_TRACE(testing::Message() << hostHeaps << " heaps of the host's");
        const HostHeaps host(hostHeaps);
        LoadedPlugin plugin;
        ASSERT_EQ(plugin.Init(), 1);
        const HANDLE firstHeap = HeapHolding(InfoText(plugin.info, 1));
        ASSERT_NE(firstHeap, nullptr);
        ASSERT_NE(firstHeap, GetProcessHeap()) << "texts come from the module's private heap";
        plugin.Unload();
        EXPECT_FALSE(ProcessHeaps().count(firstHeap)) << "the first load's heap outlived the unload";
        plugin.Reload();
        ASSERT_EQ(plugin.Init(), 1);
        ExpectFilledRecords(plugin);
        const HANDLE secondHeap = HeapHolding(InfoText(plugin.info, 1));
        EXPECT_NE(secondHeap, nullptr);
        EXPECT_NE(secondHeap, GetProcessHeap());
    }
}

// --- the host's own window classes ---------------------------------------------
//
// The plug-in registers its classes under the host's executable, where the
// host's own classes live too. A class of one of its names that the host
// registered first (with ANSI or with wide strings) stays the host's while the
// plug-in is loaded and after it is gone: same procedure, still running the
// host's code, also when its procedure is a thunk in memory the host
// allocated, which lies in no module. Only a class whose procedure is no live
// code (free, reserved or non-executable memory, or the plug-in's own image),
// left by an earlier load whose code has gone since, is taken over.

constexpr char kTemplateClass[] = "TemplateClass";
constexpr LONG kMeterX = 700; // out of the way of the meters other programs show
constexpr LONG kMeterY = 600;
constexpr UINT kMsgWhose = WM_APP + 40;
constexpr LRESULT kHostAnswer = 0x4F57; // what only the host's procedure answers

LRESULT CALLBACK HostClassProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == kMsgWhose ? kHostAnswer : DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK HostClassProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == kMsgWhose ? kHostAnswer : DefWindowProcW(window, message, wParam, lParam);
}

enum class ClassOwner {
    HostAnsi,
    HostWide,
    HostThunk,         // a thunk in memory the host allocated, read, write and execute
    HostThunkReadOnly, // the same thunk, its page then made execute and read only
    CodeGone,          // an earlier load's procedure, where nothing is loaded now
    CodeReleased,      // a procedure in memory that has been released since
    CodeInData,        // a procedure in committed memory that can't be executed
    CodeOverwritten,   // an earlier load's procedure, where the next load lies now
};

bool HostOwned(ClassOwner owner) {
    return owner == ClassOwner::HostAnsi || owner == ClassOwner::HostWide ||
           owner == ClassOwner::HostThunk || owner == ClassOwner::HostThunkReadOnly;
}

// A thunk as frameworks build them for a window procedure: mov eax, target; jmp eax.
void* NewThunk(WNDPROC target, DWORD finalProtection) {
    BYTE code[] = {0xB8, 0, 0, 0, 0, 0xFF, 0xE0};
    const auto address = reinterpret_cast<UINT_PTR>(target);
    std::memcpy(code + 1, &address, sizeof(DWORD));
    void* thunk = VirtualAlloc(nullptr, sizeof code, MEM_COMMIT | MEM_RESERVE,
                               PAGE_EXECUTE_READWRITE);
    if (!thunk)
        return nullptr;
    std::memcpy(thunk, code, sizeof code);
    DWORD previous = 0;
    VirtualProtect(thunk, sizeof code, finalProtection, &previous);
    FlushInstructionCache(GetCurrentProcess(), thunk, sizeof code);
    return thunk;
}

// A class registered under the executable before the plug-in is loaded, and
// unregistered at the end of the test if it is still there.
class ForeignClass {
  public:
    ForeignClass(const char* name, ClassOwner owner) : name_(name), owner_(owner) {
        MultiByteToWideChar(CP_ACP, 0, name, -1, wideName_, ARRAYSIZE(wideName_));
        const HINSTANCE exe = GetModuleHandleA(nullptr);
        if (owner == ClassOwner::HostWide) {
            WNDCLASSW wide{};
            wide.lpfnWndProc = HostClassProcW;
            wide.hInstance = exe;
            wide.lpszClassName = wideName_;
            RegisterClassW(&wide);
            return;
        }
        WNDCLASSA ansi{};
        ansi.lpfnWndProc = HostClassProcA;
        ansi.hInstance = exe;
        ansi.lpszClassName = name;
        if (owner == ClassOwner::HostThunk || owner == ClassOwner::HostThunkReadOnly) {
            procedureMemory_ = NewThunk(HostClassProcA, owner == ClassOwner::HostThunk
                                                 ? PAGE_EXECUTE_READWRITE
                                                 : PAGE_EXECUTE_READ);
            ansi.lpfnWndProc = reinterpret_cast<WNDPROC>(procedureMemory_);
        } else if (owner == ClassOwner::CodeGone) {
            // Memory only reserved, never a module, and kept so: a later load
            // can't land where this procedure points.
            procedureMemory_ = VirtualAlloc(nullptr, 1, MEM_RESERVE, PAGE_NOACCESS);
            ansi.lpfnWndProc = reinterpret_cast<WNDPROC>(procedureMemory_);
        } else if (owner == ClassOwner::CodeReleased) {
            void* released = VirtualAlloc(nullptr, 1, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ);
            VirtualFree(released, 0, MEM_RELEASE);
            ansi.lpfnWndProc = reinterpret_cast<WNDPROC>(released);
        } else if (owner == ClassOwner::CodeInData) {
            procedureMemory_ = VirtualAlloc(nullptr, 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            ansi.lpfnWndProc = reinterpret_cast<WNDPROC>(procedureMemory_);
        } else if (owner == ClassOwner::CodeOverwritten) {
            // A load that has gone again; the next one lands where it lay, so
            // the procedure now points into the new image's headers.
            LoadedPlugin earlier;
            ansi.lpfnWndProc =
                reinterpret_cast<WNDPROC>(reinterpret_cast<BYTE*>(earlier.Module()) + 16);
        }
        RegisterClassA(&ansi);
    }
    ~ForeignClass() {
        Unregister();
        if (procedureMemory_)
            VirtualFree(procedureMemory_, 0, MEM_RELEASE);
    }
    ForeignClass(const ForeignClass&) = delete;
    ForeignClass& operator=(const ForeignClass&) = delete;

    void Unregister() {
        if (owner_ == ClassOwner::HostWide)
            UnregisterClassW(wideName_, GetModuleHandleA(nullptr));
        else
            UnregisterClassA(name_, GetModuleHandleA(nullptr));
    }

    // The class is the host's: its procedure, asked in the character set it
    // was registered with, is the host's, and a window made from it runs the
    // host's code.
    testing::AssertionResult StillTheHosts() const {
        const HINSTANCE exe = GetModuleHandleA(nullptr);
        HWND window = nullptr;
        if (owner_ == ClassOwner::HostWide) {
            WNDCLASSW wide{};
            if (!GetClassInfoW(exe, wideName_, &wide))
                return testing::AssertionFailure() << name_ << " is gone";
            if (wide.lpfnWndProc != HostClassProcW)
                return testing::AssertionFailure() << name_ << " has another procedure";
            window = CreateWindowExW(0, wideName_, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, exe,
                                     nullptr);
        } else {
            WNDCLASSA ansi{};
            if (!GetClassInfoA(exe, name_, &ansi))
                return testing::AssertionFailure() << name_ << " is gone";
            const bool thunk =
                owner_ == ClassOwner::HostThunk || owner_ == ClassOwner::HostThunkReadOnly;
            if (ansi.lpfnWndProc != (thunk ? reinterpret_cast<WNDPROC>(procedureMemory_) : HostClassProcA))
                return testing::AssertionFailure() << name_ << " has another procedure";
            window =
                CreateWindowExA(0, name_, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, exe, nullptr);
        }
        if (!window)
            return testing::AssertionFailure() << "no window can be made of " << name_;
        const LRESULT answer = SendMessageA(window, kMsgWhose, 0, 0);
        DestroyWindow(window);
        if (answer != kHostAnswer)
            return testing::AssertionFailure() << "a window of " << name_ << " runs other code";
        return testing::AssertionSuccess();
    }

  private:
    const char* name_;
    ClassOwner owner_;
    wchar_t wideName_[32] = {};
    void* procedureMemory_ = nullptr;
};

// Shows the meter on `ui`, checks that it lights `level`, and dismisses it.
void ShowUpdateAndDismiss(HostUiThread& ui, const LoadedPlugin& plugin, int level) {
    const HWND meter = ShowMeter(ui, plugin, kMeterX, kMeterY);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(plugin.Update(level), 0);
    EXPECT_TRUE(FaceOnItsThread(ui, meter, level));
    EXPECT_TRUE(DismissMeter(ui, meter));
}

// The records as a host's memory holds them, read and written at the byte
// offsets the interface fixes instead of through the header's structs: the
// plug-in's words sit where any host looks for them, and it touches nothing
// past a record's end.
LONG WordAt(const unsigned char* record, int byte) {
    LONG word;
    std::memcpy(&word, record + byte, sizeof word);
    return word;
}

TEST(PluginRecords, WordsSitAtTheInterfacesByteOffsets) {
    constexpr unsigned char kUntouched = 0xcd;
    constexpr int kInfoBytes = 48, kSettingsBytes = 8, kSlack = 4;
    unsigned char info[kInfoBytes + kSlack], settings[kSettingsBytes + kSlack];
    std::memset(info, kUntouched, sizeof info);
    std::memset(settings, kUntouched, sizeof settings);
    LoadedPlugin plugin;
    ASSERT_EQ(plugin.Call().InitQLXDLL(reinterpret_cast<QlxPluginInfo*>(info),
                                       reinterpret_cast<QlxPluginSettings*>(settings)),
              1);
    EXPECT_EQ(WordAt(info, 0), 1);
    for (const ExpectedText& expected : kNamedTexts)
        EXPECT_STREQ(reinterpret_cast<const char*>(
                         static_cast<std::uintptr_t>(WordAt(info, 4 * expected.word))),
                     expected.text)
            << "the text at byte " << 4 * expected.word;
    EXPECT_EQ(WordAt(settings, 0), 150);
    EXPECT_EQ(WordAt(settings, 4), 7) << "the segments per row at byte 4";
    for (int byte = 0; byte < kSlack; ++byte) {
        EXPECT_EQ(info[kInfoBytes + byte], kUntouched) << "written past PluginInfo";
        EXPECT_EQ(settings[kSettingsBytes + byte], kUntouched) << "written past PluginSettings";
    }

    // The level is the word at byte 4 of a SpecValues record, whatever its
    // neighbours hold.
    HostUiThread ui;
    const HWND meter = ShowMeter(ui, plugin, kMeterX, kMeterY);
    ASSERT_NE(meter, nullptr);
    const LONG spec[3] = {6, 3, 6};
    EXPECT_EQ(plugin.Call().UpdateSpecValues(reinterpret_cast<const QlxSpecValues*>(spec), nullptr),
              0);
    EXPECT_TRUE(FaceOnItsThread(ui, meter, 3));
    EXPECT_TRUE(DismissMeter(ui, meter));
}

struct ClassCase {
    const char* name;
    const char* className;
    ClassOwner owner;
};

constexpr ClassCase kClassCases[] = {
    {"the host's TemplateClass", kTemplateClass, ClassOwner::HostAnsi},
    {"the host's wide TemplateClass", kTemplateClass, ClassOwner::HostWide},
    {"the host's WindowClass_1", kMeterClass, ClassOwner::HostAnsi},
    {"the host's wide WindowClass_1", kMeterClass, ClassOwner::HostWide},
    {"TemplateClass of a load whose code is gone", kTemplateClass, ClassOwner::CodeGone},
    {"WindowClass_1 of a load whose code is gone", kMeterClass, ClassOwner::CodeGone},
    {"the host's TemplateClass through a thunk", kTemplateClass, ClassOwner::HostThunk},
    {"the host's WindowClass_1 through a thunk", kMeterClass, ClassOwner::HostThunk},
    {"the host's WindowClass_1 through a read-only thunk", kMeterClass,
     ClassOwner::HostThunkReadOnly},
    {"TemplateClass whose procedure lies in released memory", kTemplateClass,
     ClassOwner::CodeReleased},
    {"WindowClass_1 whose procedure lies in released memory", kMeterClass,
     ClassOwner::CodeReleased},
    {"WindowClass_1 whose procedure lies in data", kMeterClass, ClassOwner::CodeInData},
    {"TemplateClass of a load the next one overlies", kTemplateClass, ClassOwner::CodeOverwritten},
    {"WindowClass_1 of a load the next one overlies", kMeterClass, ClassOwner::CodeOverwritten},
};

TEST(PluginClasses, AHostsClassStaysTheHostsAndOnlyOneWhoseCodeIsGoneIsReplaced) {
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        ForeignClass foreign(c.className, c.owner);
        ASSERT_TRUE(ClassRegistered(c.className));
        const bool hosts = HostOwned(c.owner);
        const bool meterClassTaken = hosts && std::strcmp(c.className, kMeterClass) == 0;
        {
            LoadedPlugin plugin;
            HostUiThread ui;
            ASSERT_EQ(plugin.Init(), 1);
            if (hosts) {
                EXPECT_TRUE(foreign.StillTheHosts()) << "after load and InitQLXDLL";
            }
            if (meterClassTaken) {
                const HWND meter = ShowMeter(ui, plugin, kMeterX, kMeterY);
                EXPECT_TRUE(ui.WaitShowReturned(0)) << "a meter loop runs on the host's class";
                EXPECT_EQ(ui.ShowResult(), 0);
                if (meter) {
                    ADD_FAILURE() << "a meter was made of the host's class";
                    DismissMeter(ui, meter);
                }
            } else {
                ShowUpdateAndDismiss(ui, plugin, 5);
            }
            // The library keeps working around the class it can't have.
            EXPECT_EQ(plugin.Update(3), 0);
            EXPECT_EQ(plugin.Init(), 1);
            EXPECT_EQ(plugin.Call().StopVisualProzess(), 1);
            EXPECT_EQ(plugin.Call().CloseQLXDLL(), 1);
            if (hosts) {
                EXPECT_TRUE(foreign.StillTheHosts()) << "after showing and updating";
            }
            ui.Run([&] { plugin.Unload(); });
        }
        if (hosts) {
            EXPECT_TRUE(foreign.StillTheHosts()) << "after unload";
        }
        for (const char* name : {kTemplateClass, kMeterClass})
            if (!hosts || std::strcmp(name, c.className) != 0) {
                EXPECT_FALSE(ClassRegistered(name)) << name << " outlived the unload";
            }
    }
}

// While the host holds the meter's class no meter can be shown; once the host
// has let go of it the next ShowDLLQLXWindow shows the meter as usual.
TEST(PluginClasses, MeterShowsOnceTheHostHasUnregisteredItsClass) {
    ForeignClass foreign(kMeterClass, ClassOwner::HostAnsi);
    LoadedPlugin plugin;
    HostUiThread ui;
    ASSERT_EQ(plugin.Init(), 1);
    EXPECT_EQ(plugin.Update(4), 0);
    const HWND none = ShowMeter(ui, plugin, kMeterX, kMeterY);
    ASSERT_TRUE(ui.WaitShowReturned(0)) << "a meter loop runs on the host's class";
    EXPECT_EQ(none, nullptr);
    foreign.Unregister();
    ShowUpdateAndDismiss(ui, plugin, 6);
    ui.Run([&] { plugin.Unload(); });
    EXPECT_FALSE(ClassRegistered(kMeterClass));
    EXPECT_FALSE(ClassRegistered(kTemplateClass));
}

// A meter window whose thread takes no messages can't be destroyed when
// another thread shows the meter: it is cut loose, and the class it still
// holds, with this load's own procedure, serves the new window.
TEST(PluginClasses, ClassLeftByACutLooseWindowOfThisLoadServesTheNextMeter) {
    LoadedPlugin plugin;
    HostUiThread first;
    HostUiThread second;
    ASSERT_EQ(plugin.Init(), 1);
    const HWND old = ShowMeter(first, plugin, kMeterX, kMeterY);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(DismissMeter(first, old));

    // The first thread is kept inside a call from a helper thread, where it
    // takes no messages, until it is released.
    const HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread keepBusy([&] {
        first.Run([&] {
            SetEvent(entered);
            WaitForSingleObject(release, 30000);
        });
    });
    EXPECT_EQ(WaitForSingleObject(entered, 30000), WAIT_OBJECT_0);
    const HWND meter = ShowMeter(second, plugin, kMeterX, kMeterY);
    EXPECT_TRUE(IsWindow(old)) << "destroyed by a thread that takes no messages";
    SetEvent(release);
    keepBusy.join();
    CloseHandle(entered);
    CloseHandle(release);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(plugin.Update(5), 0);
    EXPECT_TRUE(FaceOnItsThread(second, meter, 5));
    EXPECT_TRUE(first.Flush());
    EXPECT_FALSE(IsWindow(old)) << "the cut-loose window outlived its thread's next messages";
    EXPECT_TRUE(DismissMeter(second, meter));
    second.Run([&] { plugin.Unload(); });
    EXPECT_FALSE(ClassRegistered(kMeterClass));
    EXPECT_FALSE(ClassRegistered(kTemplateClass));
}

} // namespace
