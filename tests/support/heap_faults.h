// Running the plug-in out of memory at any one of its heap calls, or at any
// call that makes a window-system object (a class, a window, an accelerator
// table, a brush, a DC, a bitmap, an icon, an event, a handle), whose memory
// the system takes from heaps of its own. Those calls of the plug-in are
// pointed at counting stand-ins (import_patch.h) that let through every call
// but the one a test arms; an object call that fails says
// ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

class ImportPatch;

// Each kind is a series of its own: Alloc counts HeapAlloc and HeapReAlloc as
// one, Object every window-system object call.
enum class HeapCall { Create, Alloc, Object };

// How many allocation calls after Arm are logged (LoggedBytes, LoggedReAlloc).
constexpr int kMaxLoggedCalls = 256;

// Patches the plug-in's heap imports for its lifetime. Nothing fails until
// Arm says which call should.
class HeapFaults {
  public:
    explicit HeapFaults(HMODULE plugin);
    ~HeapFaults();
    HeapFaults(const HeapFaults&) = delete;
    HeapFaults& operator=(const HeapFaults&) = delete;
    // Puts the real functions back; call it before the plug-in is unloaded.
    void Restore();

    bool Patched() const { return patched_; }

    // Counting starts afresh; call number `ordinal` of `call` fails, and with
    // `persistent` every later one too. Ordinal 0 only counts.
    static void Arm(HeapCall call, int ordinal, bool persistent);
    static void Disarm() { Arm(HeapCall::Alloc, 0, false); }
    static int Calls(HeapCall call);
    static int Failures();
    // Bytes asked for by allocation call `ordinal` (1..kMaxLoggedCalls) since
    // Arm, and whether it was a HeapReAlloc.
    static SIZE_T LoggedBytes(int ordinal);
    static bool LoggedReAlloc(int ordinal);

  private:
    bool patched_ = true;
    std::vector<std::unique_ptr<ImportPatch>> patches_;
};
