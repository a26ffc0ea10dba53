// Pointing one of the plug-in's imports at a stand-in: every call the plug-in
// makes to another DLL goes through its import address table, so a test can
// make any of them fail, wait or be counted with no hook in the product.
#pragma once

#include <windows.h>

// The import address table entry through which `module` calls `function` of
// `library`, or nullptr when it imports no such function by name.
void** ImportSlot(HMODULE module, const char* library, const char* function);
// Writes an import address table entry, which the loader leaves read-only;
// returns what it held.
void* ReplaceImport(void** slot, void* replacement);

// Points one import of the plug-in at a stand-in while the object lives;
// Patched() is false when the plug-in doesn't import `function` from `library`.
class ImportPatch {
  public:
    ImportPatch(HMODULE plugin, const char* library, const char* function, void* replacement);
    ~ImportPatch() { Restore(); }
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    // Puts the real function back; call it before the plug-in is unloaded.
    void Restore();
    bool Patched() const { return slot_ != nullptr; }
    // What the entry held: the real function, for the stand-in to call on.
    void* Real() const { return real_; }

  private:
    void** slot_;
    void* real_ = nullptr;
};
