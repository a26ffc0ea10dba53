// The host side's library on its own: an exception in words, memory that
// ends at an unreachable page, the stack-measuring call, where a module's
// code lies and the loader's watch over DllMain. vuhost's and vucheck's own tests show each through
// the programs' output.
#include "hostkit/fault_text.h"
#include "hostkit/guarded_bytes.h"
#include "hostkit/plugin_image.h"
#include "hostkit/plugin_loader.h"
#include "hostkit/stdcall_call.h"

#include <gtest/gtest.h>

#include <string>

namespace {

EXCEPTION_RECORD AccessViolation(ULONG_PTR kind, ULONG_PTR target, DWORD parameters = 2) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.NumberParameters = parameters;
    record.ExceptionInformation[0] = kind;
    record.ExceptionInformation[1] = target;
    return record;
}

TEST(HostkitFaultText, NamesTheAccessAsTheSystemDefinesIt) {
    struct Case {
        EXCEPTION_RECORD record;
        const char* kind; // nullptr: none named
        const char* text;
    };
    EXCEPTION_RECORD divide{};
    divide.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
    EXCEPTION_RECORD unknown{};
    unknown.ExceptionCode = 0xC0000409;
    const Case kCases[] = {
        {AccessViolation(0, 0x10), "reading", "access violation reading 0x00000010"},
        {AccessViolation(1, 0x10), "writing", "access violation writing 0x00000010"},
        // Data execution prevention: a jump into memory that may not run.
        {AccessViolation(8, 0x7BC0ABCD), "executing", "access violation executing 0x7BC0ABCD"},
        // No kind the system defines: neither writing nor executing.
        {AccessViolation(2, 0x10), nullptr, "access violation"},
        {AccessViolation(1, 0x10, 0), nullptr, "access violation"},
        {divide, nullptr, "integer division by zero"},
        {unknown, nullptr, "exception 0xC0000409"},
    };
    for (const Case& c : kCases) {
        const char* kind = AccessKind(c.record);
        EXPECT_STREQ(kind, c.kind) << c.text;
        EXPECT_EQ(FaultText(c.record), c.text);
    }
}

bool Readable(ULONG_PTR address) {
    MEMORY_BASIC_INFORMATION memory{};
    return VirtualQuery(reinterpret_cast<const void*>(address), &memory, sizeof memory) &&
           memory.State == MEM_COMMIT && memory.Protect == PAGE_READWRITE;
}

TEST(HostkitGuardedBytes, EndWhereReadableMemoryEndsAtAnySize) {
    const DWORD page = PageBytes();
    for (const DWORD size : {DWORD{0}, DWORD{1}, DWORD{44}, page - 1, page, page + 1, 3 * page}) {
        const GuardedBytes bytes(size);
        ASSERT_NE(bytes.Data(), nullptr) << size;
        EXPECT_EQ(bytes.Size(), size);
        EXPECT_EQ(bytes.Barrier(), reinterpret_cast<ULONG_PTR>(bytes.Data()) + size) << size;
        EXPECT_FALSE(Readable(bytes.Barrier())) << size;
        EXPECT_TRUE(Readable(bytes.Barrier() - 1)) << size;
        if (size) {
            EXPECT_TRUE(Readable(reinterpret_cast<ULONG_PTR>(bytes.Data()))) << size;
        }
        bool zeroed = true;
        for (DWORD i = 0; i < size; ++i)
            zeroed = zeroed && bytes.Data()[i] == 0;
        EXPECT_TRUE(zeroed) << size;
    }
}

LONG WINAPI Difference(LONG a, LONG b) {
    return a - b;
}

LONG __cdecl CdeclDifference(LONG a, LONG b) {
    return a - b;
}

TEST(HostkitStdcallCall, MeasuresWhatTheCalleeTookAndPutsTheStackRight) {
    struct Case {
        FARPROC function;
        DWORD popped;
    };
    const Case kCases[] = {
        {reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Difference)), 8},
        {reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CdeclDifference)), 0},
    };
    const LONG args[] = {50, 8};
    for (const Case& c : kCases) {
        DWORD popped = 0xFFFF;
        // Called twice: a stack left wrong by the first would show in the second.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(CallStdcallCounted(c.function, args, 2, &popped), 42);
            EXPECT_EQ(popped, c.popped);
        }
    }
}

// This program's module stands in for the plug-in's.
HMODULE ThisProgram() {
    return GetModuleHandleW(nullptr);
}

// A call from this program's code leaves a return address into it on the
// stack, above the callee's frame.
__attribute__((noinline)) ULONG_PTR CodeWordAboveThisFrame(const AddressRange& code) {
    return StackWordIn(reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0)), code);
}

ULONG_PTR AddressOf(const void* at) {
    return reinterpret_cast<ULONG_PTR>(at);
}

TEST(HostkitPluginImage, TellsTheModulesCodeFromItsDataAndFindsItOnTheStack) {
    AddressRange image;
    AddressRange code;
    EXPECT_FALSE(image.Holds(ThisProgram())) << "a range before it is set holds nothing";
    EXPECT_EQ(CodeWordAboveThisFrame(code), 0u) << "nor is anything on the stack in it";
    SetToImage(image, ThisProgram());
    SetToCode(code, ThisProgram());
    const void* function = reinterpret_cast<const void*>(&CodeWordAboveThisFrame);
    static const int data = 1;
    EXPECT_TRUE(image.Holds(ThisProgram()));
    EXPECT_TRUE(image.Holds(function));
    EXPECT_TRUE(image.Holds(&data));
    EXPECT_TRUE(code.Holds(function));
    EXPECT_FALSE(code.Holds(&data)) << "read-only data is no code";
    EXPECT_FALSE(image.Holds(GetModuleHandleW(L"kernel32.dll")));

    const ULONG_PTR word = CodeWordAboveThisFrame(code);
    EXPECT_TRUE(code.Holds(word)) << std::hex << word;
    // A stack pointer the callee broke: it points at code, or at nothing.
    EXPECT_EQ(StackWordIn(AddressOf(function), code), 0u);
    EXPECT_EQ(StackWordIn(0, code), 0u);
}

TEST(HostkitPluginImage, KnowsWhereAThreadStarted) {
    struct Started {
        // Runs until it is told to end; it has begun once `started` is set.
        HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static DWORD WINAPI Routine(void* context) {
            const auto* self = static_cast<Started*>(context);
            SetEvent(self->started);
            WaitForSingleObject(self->end, INFINITE);
            return 0;
        }
    } run;
    const HANDLE thread = CreateThread(nullptr, 0, Started::Routine, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(run.started, INFINITE);
    EXPECT_EQ(ThreadStartAddress(thread), reinterpret_cast<const void*>(&Started::Routine));
    EXPECT_NE(ThreadStartAddress(GetCurrentThread()),
              reinterpret_cast<const void*>(&Started::Routine));
    SetEvent(run.end);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(run.started);
    CloseHandle(run.end);
}

// Counts the loader's calls into the plug-in's code.
struct CountingWatch : DllMainWatch {
    int loads = 0;
    int unloads = 0;
    int inside = 0;
    void Enter(bool loading) override {
        ++(loading ? loads : unloads);
        ++inside;
    }
    void Leave(bool) override { --inside; }
};

std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

TEST(HostkitLoader, BindsEveryEntryPointUnderTheCallersWatch) {
    CountingWatch watch;
    PluginLibrary library;
    DWORD error = 0;
    ASSERT_TRUE(LoadPluginLibrary(BesideThisProgram(L"TarvikVUMeter.dll"), library, error, watch));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(MissingEntries(library).empty());
    for (int i = 0; i < kPluginExportCount; ++i)
        EXPECT_EQ(library.entry[i], GetProcAddress(library.module, kExportTable[i].name))
            << kExportTable[i].name;
    UnloadPluginLibrary(library, watch);
    EXPECT_EQ(library.module, nullptr);
    EXPECT_EQ(watch.loads, 1);
    EXPECT_EQ(watch.unloads, 1);
    EXPECT_EQ(watch.inside, 0);

    EXPECT_FALSE(LoadPluginLibrary(BesideThisProgram(L"no_such_plugin.dll"), library, error, watch));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(library.module, nullptr);
    EXPECT_EQ(watch.inside, 0);
}

} // namespace
