#include "import_watch.h"

#include "child_side.h"

#include "support/import_patch.h"

#include <mutex>

namespace {

struct Watch {
    std::mutex lock;
    std::vector<MadeObject> made;
};
Watch watch;

void NoteMade(HGDIOBJ object, const char* madeBy) {
    if (!object)
        return;
    std::lock_guard<std::mutex> hold(watch.lock);
    watch.made.push_back({object, madeBy, CurrentExport()});
}

// A stand-in for each creator: the real call, then a note of what it made.
template <typename Function> struct Creator;
template <typename Result, typename... Args> struct Creator<Result(WINAPI*)(Args...)> {
    template <Result(WINAPI* Real)(Args...), const char* const* Name>
    static Result WINAPI Call(Args... args) {
        const Result made = Real(args...);
        NoteMade(reinterpret_cast<HGDIOBJ>(made), *Name);
        return made;
    }
};

HANDLE WINAPI WatchedCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                  LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                  LPDWORD id) {
    DWORD threadId = 0;
    const HANDLE thread = CreateThread(security, stack, start, parameter, flags, &threadId);
    if (id)
        *id = threadId;
    if (thread)
        NoteThreadBirth(threadId, reinterpret_cast<const void*>(start));
    return thread;
}

struct WatchedImport {
    const char* library;
    const char* function;
    void* standIn;
};

#define VU_NAME(function) constexpr const char* k##function = #function
#define VU_WATCH(library, function)                                                           \
    {library, #function,                                                                      \
     reinterpret_cast<void*>(                                                                 \
         &Creator<decltype(&function)>::Call<&function, &k##function>)}

VU_NAME(CreateBitmap);
VU_NAME(CreateBitmapIndirect);
VU_NAME(CreateCompatibleBitmap);
VU_NAME(CreateDIBitmap);
VU_NAME(CreateDIBSection);
VU_NAME(CreateSolidBrush);
VU_NAME(CreateBrushIndirect);
VU_NAME(CreatePatternBrush);
VU_NAME(CreateHatchBrush);
VU_NAME(CreatePen);
VU_NAME(CreatePenIndirect);
VU_NAME(CreateFontA);
VU_NAME(CreateFontW);
VU_NAME(CreateFontIndirectA);
VU_NAME(CreateFontIndirectW);
VU_NAME(CreateRectRgn);
VU_NAME(CreateRectRgnIndirect);
VU_NAME(CreateRoundRectRgn);
VU_NAME(CreateEllipticRgn);
VU_NAME(CreateCompatibleDC);
VU_NAME(LoadImageA);
VU_NAME(LoadImageW);
VU_NAME(LoadBitmapA);
VU_NAME(LoadBitmapW);
VU_NAME(CopyImage);

// The creators watched: each one's stand-in notes what it returns. LoadImage
// and CopyImage may make icons and cursors too; only what is a GDI object
// when it is looked at counts.
const WatchedImport kWatchedImports[] = {
    VU_WATCH("gdi32.dll", CreateBitmap),
    VU_WATCH("gdi32.dll", CreateBitmapIndirect),
    VU_WATCH("gdi32.dll", CreateCompatibleBitmap),
    VU_WATCH("gdi32.dll", CreateDIBitmap),
    VU_WATCH("gdi32.dll", CreateDIBSection),
    VU_WATCH("gdi32.dll", CreateSolidBrush),
    VU_WATCH("gdi32.dll", CreateBrushIndirect),
    VU_WATCH("gdi32.dll", CreatePatternBrush),
    VU_WATCH("gdi32.dll", CreateHatchBrush),
    VU_WATCH("gdi32.dll", CreatePen),
    VU_WATCH("gdi32.dll", CreatePenIndirect),
    VU_WATCH("gdi32.dll", CreateFontA),
    VU_WATCH("gdi32.dll", CreateFontW),
    VU_WATCH("gdi32.dll", CreateFontIndirectA),
    VU_WATCH("gdi32.dll", CreateFontIndirectW),
    VU_WATCH("gdi32.dll", CreateRectRgn),
    VU_WATCH("gdi32.dll", CreateRectRgnIndirect),
    VU_WATCH("gdi32.dll", CreateRoundRectRgn),
    VU_WATCH("gdi32.dll", CreateEllipticRgn),
    VU_WATCH("gdi32.dll", CreateCompatibleDC),
    VU_WATCH("user32.dll", LoadImageA),
    VU_WATCH("user32.dll", LoadImageW),
    VU_WATCH("user32.dll", LoadBitmapA),
    VU_WATCH("user32.dll", LoadBitmapW),
    VU_WATCH("user32.dll", CopyImage),
    {"kernel32.dll", "CreateThread", reinterpret_cast<void*>(&WatchedCreateThread)},
};

#undef VU_WATCH
#undef VU_NAME

} // namespace

void WatchPluginImports(HMODULE plugin) {
    // The stand-ins stay in the image: it goes with FreeLibrary, and the
    // plug-in's teardown calls through them too.
    for (const WatchedImport& watched : kWatchedImports)
        if (void** slot = ImportSlot(plugin, watched.library, watched.function))
            ReplaceImport(slot, watched.standIn);
}

void ForgetMadeObjects() {
    std::lock_guard<std::mutex> hold(watch.lock);
    watch.made.clear();
}

std::vector<MadeObject> MadeObjectsAlive() {
    std::lock_guard<std::mutex> hold(watch.lock);
    std::vector<MadeObject> alive;
    for (const MadeObject& made : watch.made)
        if (GetObjectType(made.object) != 0)
            alive.push_back(made);
    return alive;
}
