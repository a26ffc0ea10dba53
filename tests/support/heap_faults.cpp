#include "heap_faults.h"

#include "import_patch.h"

#include <atomic>
#include <utility>

namespace {

struct HeapFaultState {
    std::atomic<int> calls[3];
    std::atomic<int> failures;
    std::atomic<int> failAt[3]; // 1-based ordinal of the first failing call, 0: none
    std::atomic<bool> persistent;
    std::atomic<SIZE_T> loggedBytes[kMaxLoggedCalls];
    std::atomic<bool> loggedReAlloc[kMaxLoggedCalls];
};
HeapFaultState faultState;

HANDLE(WINAPI* realHeapCreate)(DWORD, SIZE_T, SIZE_T);
LPVOID(WINAPI* realHeapAlloc)(HANDLE, DWORD, SIZE_T);
LPVOID(WINAPI* realHeapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T);

// Counts the call and says whether it is to fail.
bool NextCallFails(HeapCall call) {
    const int kind = static_cast<int>(call);
    // With failAt 3, calls 1 and 2 pass and call 3 fails; call 4 fails too only when persistent is
    // set. A failAt of 0 lets everything through but still counts.
    const int ordinal = ++faultState.calls[kind];
    const int failAt = faultState.failAt[kind];
    const bool fails =
        failAt > 0 && (ordinal == failAt || (faultState.persistent && ordinal > failAt));
    if (fails)
        ++faultState.failures;
    return fails;
}

void LogAlloc(SIZE_T bytes, bool reAlloc) {
    // Relies on NextCallFails having counted this call already: ordinal 1 goes to index 0, ordinal
    // 256 to index 255, and later ones are dropped.
    const int ordinal = faultState.calls[static_cast<int>(HeapCall::Alloc)];
    if (ordinal >= 1 && ordinal <= kMaxLoggedCalls) {
        faultState.loggedBytes[ordinal - 1] = bytes;
        faultState.loggedReAlloc[ordinal - 1] = reAlloc;
    }
}

HANDLE WINAPI FaultyHeapCreate(DWORD options, SIZE_T initial, SIZE_T maximum) {
    if (NextCallFails(HeapCall::Create))
        return nullptr;
    return realHeapCreate(options, initial, maximum);
}

LPVOID WINAPI FaultyHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    const bool fails = NextCallFails(HeapCall::Alloc);
    // Logged even when the call fails, so a test can see the size that was refused.
    LogAlloc(bytes, false);
    return fails ? nullptr : realHeapAlloc(heap, flags, bytes);
}

LPVOID WINAPI FaultyHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    const bool fails = NextCallFails(HeapCall::Alloc);
    LogAlloc(bytes, true);
    return fails ? nullptr : realHeapReAlloc(heap, flags, block, bytes);
}

// The stand-in for one object call of type F; `Tag` keeps the stand-ins of
// calls of one type apart.
template <int Tag, typename F> struct FaultyObjectCall;
// Splits the function pointer type into result and arguments, so Call gets the signature and
// calling convention of the import it replaces.
template <int Tag, typename R, typename... A> struct FaultyObjectCall<Tag, R(WINAPI*)(A...)> {
    static inline R(WINAPI* real)(A...) = nullptr;
    static R WINAPI Call(A... arguments) {
        if (NextCallFails(HeapCall::Object)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            // A null handle, a zero atom or FALSE, whichever the call returns on failure.
            return R{};
        }
        return real(arguments...);
    }
};

struct HeapImport {
    const char* library;
    const char* name;
    void** real;
    void* fake;
};

template <int Tag, typename F> HeapImport ObjectImport(const char* library, const char* name) {
    using StandIn = FaultyObjectCall<Tag, F>;
    return {library, name, reinterpret_cast<void**>(&StandIn::real),
            reinterpret_cast<void*>(StandIn::Call)};
}

const HeapImport kHeapImports[] = {
    {"kernel32.dll", "HeapCreate", reinterpret_cast<void**>(&realHeapCreate),
     reinterpret_cast<void*>(FaultyHeapCreate)},
    {"kernel32.dll", "HeapAlloc", reinterpret_cast<void**>(&realHeapAlloc),
     reinterpret_cast<void*>(FaultyHeapAlloc)},
    {"kernel32.dll", "HeapReAlloc", reinterpret_cast<void**>(&realHeapReAlloc),
     reinterpret_cast<void*>(FaultyHeapReAlloc)},
    ObjectImport<1, decltype(&RegisterClassA)>("user32.dll", "RegisterClassA"),
    ObjectImport<2, decltype(&CreateWindowExA)>("user32.dll", "CreateWindowExA"),
    ObjectImport<3, decltype(&CreateAcceleratorTableA)>("user32.dll", "CreateAcceleratorTableA"),
    ObjectImport<4, decltype(&CreateIconFromResourceEx)>("user32.dll", "CreateIconFromResourceEx"),
    ObjectImport<5, decltype(&CreateIconFromResource)>("user32.dll", "CreateIconFromResource"),
    ObjectImport<6, decltype(&CreateBrushIndirect)>("gdi32.dll", "CreateBrushIndirect"),
    ObjectImport<7, decltype(&CreateSolidBrush)>("gdi32.dll", "CreateSolidBrush"),
    ObjectImport<8, decltype(&CreateCompatibleBitmap)>("gdi32.dll", "CreateCompatibleBitmap"),
    ObjectImport<9, decltype(&CreateCompatibleDC)>("gdi32.dll", "CreateCompatibleDC"),
    ObjectImport<10, decltype(&CreateDCA)>("gdi32.dll", "CreateDCA"),
    ObjectImport<11, decltype(&CreateEventA)>("kernel32.dll", "CreateEventA"),
    ObjectImport<12, decltype(&DuplicateHandle)>("kernel32.dll", "DuplicateHandle"),
};

} // namespace

HeapFaults::HeapFaults(HMODULE plugin) {
    // The state is global, so an earlier instance may have left a call armed.
    Disarm();
    for (const HeapImport& import : kHeapImports) {
        auto patch =
            std::make_unique<ImportPatch>(plugin, import.library, import.name, import.fake);
        // One import that could not be patched makes the whole set count as unpatched, but the
        // rest are still tried.
        patched_ = patched_ && patch->Patched();
        if (patch->Patched())
            *import.real = patch->Real();
        patches_.push_back(std::move(patch));
    }
}

HeapFaults::~HeapFaults() {
    Restore();
}

// Can run again from the destructor, as ImportPatch::Restore does nothing once its slot is
// cleared.
void HeapFaults::Restore() {
    for (const std::unique_ptr<ImportPatch>& patch : patches_)
        patch->Restore();
}

void HeapFaults::Arm(HeapCall call, int ordinal, bool persistent) {
    for (auto& count : faultState.calls)
        count = 0;
    faultState.failures = 0;
    for (auto& failAt : faultState.failAt)
        failAt = 0;
    faultState.persistent = persistent;
    faultState.failAt[static_cast<int>(call)] = ordinal;
}

int HeapFaults::Calls(HeapCall call) {
    return faultState.calls[static_cast<int>(call)];
}

int HeapFaults::Failures() {
    return faultState.failures;
}

// Arm does not clear the log, so an ordinal beyond Calls(HeapCall::Alloc) gives zero or a value
// from an earlier run.
SIZE_T HeapFaults::LoggedBytes(int ordinal) {
    return faultState.loggedBytes[ordinal - 1];
}

bool HeapFaults::LoggedReAlloc(int ordinal) {
    return faultState.loggedReAlloc[ordinal - 1];
}
