// Which entry point each thread that calls into the plug-in is in, and since
// when: a slot per thread, written only by its own thread. The watchdog reads
// the slots; the fault owner and the exit hook ask them whose a fault or an
// exit is.
#include "guard_parts.h"
#include "plugin_guard.h"

#include <atomic>
#include <cassert>

// `version` is odd while a write is under way, so a reader never takes one
// call's name with another's start time.
struct CallSlot {
    std::atomic<DWORD> thread{0};
    std::atomic<unsigned> version{0};
    std::atomic<const char*> name{nullptr}; // nullptr: not inside the plug-in
    std::atomic<DWORD> since{0};
    std::atomic<int> mode{kPlainCall};
    // The last exception raised on the thread inside a call, handled or not,
    // and how many were: the loader handles a fault in DllMain itself.
    unsigned faults = 0;
    EXCEPTION_RECORD lastFault{};
};

namespace {

CallSlot slots[kCallSlots];

CallSlot* FoundSlotOfThisThread() {
    const DWORD self = GetCurrentThreadId();
    for (CallSlot& slot : slots)
        if (slot.thread.load() == self)
            return &slot;
    return nullptr;
}

CallSlot* SlotOfThisThread() {
    if (CallSlot* slot = FoundSlotOfThisThread())
        return slot;
    const DWORD self = GetCurrentThreadId();
    for (CallSlot& slot : slots) {
        DWORD none = 0;
        if (slot.thread.compare_exchange_strong(none, self))
            return &slot;
    }
    return nullptr; // more threads than slots: their calls go unwatched
}

void WriteSlot(CallSlot& slot, const char* name, DWORD since, int mode) {
    ++slot.version;
    slot.name = name;
    slot.since = since;
    slot.mode = mode;
    ++slot.version;
}

} // namespace

bool ReadCallSlot(int index, CallState& state) {
    const CallSlot& slot = slots[index];
    const unsigned before = slot.version.load();
    state = CallState{slot.name.load(), slot.since.load(), slot.mode.load()};
    return before % 2 == 0 && slot.version.load() == before;
}

const char* EntryOfThisThread() {
    const CallSlot* slot = FoundSlotOfThisThread();
    return slot ? slot->name.load() : nullptr;
}

void NoteFault(const EXCEPTION_RECORD& record) {
    if (CallSlot* slot = FoundSlotOfThisThread(); slot && slot->name.load()) {
        slot->lastFault = record;
        ++slot->faults;
    }
}

GuardedCall::GuardedCall(const char* name, bool runsLoop)
    : slot_(SlotOfThisThread()), faultsBefore_(slot_ ? slot_->faults : 0) {
    assert(PluginGuardStarted() &&
           "a call into the plug-in before StartPluginGuard: no watchdog runs");
    assert(slot_ && "more host threads call into the plug-in than the guard has slots");
    if (!slot_)
        return;
    previousName_ = slot_->name.load();
    previousSince_ = slot_->since.load();
    previousMode_ = slot_->mode.load();
    WriteSlot(*slot_, name, GetTickCount(), runsLoop ? kLoopCall : kPlainCall);
}

GuardedCall::~GuardedCall() {
    if (!slot_)
        return;
    // The call it interrupted, if any, goes on with its clock as it was.
    WriteSlot(*slot_, previousName_, previousSince_, previousMode_);
}

bool GuardedCall::Faulted(DWORD& code, std::string& text) const {
    if (!slot_ || slot_->faults == faultsBefore_)
        return false;
    code = slot_->lastFault.ExceptionCode;
    text = FaultLine(slot_->lastFault);
    return true;
}

void PluginLoopAlive() {
    CallSlot* slot = SlotOfThisThread();
    if (slot && slot->name.load() && slot->mode.load() == kLoopCall)
        WriteSlot(*slot, slot->name.load(), GetTickCount(), kLoopCall);
}

void PluginLoopMustEnd() {
    CallSlot* slot = SlotOfThisThread();
    if (!slot || !slot->name.load() || slot->mode.load() != kLoopCall)
        return;
    WriteSlot(*slot, slot->name.load(), GetTickCount(), kLoopEnding);
}
