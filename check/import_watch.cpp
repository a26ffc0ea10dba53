#include "import_watch.h"

#include "child_side.h"

#include "support/import_patch.h"

#include "hostkit/process_counts.h"

#include <mutex>

namespace {

struct Watch {
    std::mutex lock;
    std::vector<MadeObject> made;
};
Watch watch;

void NoteMade(HANDLE object, MadeKind kind, const char* madeBy) {
    if (!object)
        return;
    // LoadImage and CopyImage make bitmaps (GDI) as well as icons and cursors.
    if (kind == MadeKind::Icon && GetObjectType(object) != 0)
        kind = MadeKind::Gdi;
    std::lock_guard<std::mutex> hold(watch.lock);
    watch.made.push_back({object, kind, madeBy, CurrentExport()});
}

// A stand-in for each creator: the real call, then a note of what it made.
template <typename Function> struct Creator;
template <typename Result, typename... Args> struct Creator<Result(WINAPI*)(Args...)> {
    template <Result(WINAPI* Real)(Args...), const char* const* Name, MadeKind Kind>
    static Result WINAPI Call(Args... args) {
        const Result made = Real(args...);
        NoteMade(reinterpret_cast<HANDLE>(made), Kind, *Name);
        return made;
    }
};

// A shared image (LR_SHARED) is the system's to keep: it is never the
// plug-in's to destroy, so it is not noted.
template <typename Text>
HANDLE WatchedLoadImage(HANDLE (WINAPI* real)(HINSTANCE, Text, UINT, int, int, UINT),
                        const char* name, HINSTANCE instance, Text image, UINT type, int width,
                        int height, UINT flags) {
    const HANDLE made = real(instance, image, type, width, height, flags);
    if (!(flags & LR_SHARED))
        NoteMade(made, type == IMAGE_BITMAP ? MadeKind::Gdi : MadeKind::Icon, name);
    return made;
}

HANDLE WINAPI WatchedLoadImageA(HINSTANCE instance, LPCSTR image, UINT type, int width, int height,
                                UINT flags) {
    return WatchedLoadImage(LoadImageA, "LoadImageA", instance, image, type, width, height, flags);
}

HANDLE WINAPI WatchedLoadImageW(HINSTANCE instance, LPCWSTR image, UINT type, int width,
                                int height, UINT flags) {
    return WatchedLoadImage(LoadImageW, "LoadImageW", instance, image, type, width, height, flags);
}

HANDLE WINAPI WatchedCopyImage(HANDLE image, UINT type, int width, int height, UINT flags) {
    const HANDLE made = CopyImage(image, type, width, height, flags);
    if (made != image && !(flags & LR_COPYRETURNORG))
        NoteMade(made, type == IMAGE_BITMAP ? MadeKind::Gdi : MadeKind::Icon, "CopyImage");
    return made;
}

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
#define VU_WATCH(library, function, kind)                                                     \
    {library, #function,                                                                      \
     reinterpret_cast<void*>(                                                                 \
         &Creator<decltype(&function)>::Call<&function, &k##function, MadeKind::kind>)}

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
VU_NAME(LoadBitmapA);
VU_NAME(LoadBitmapW);
VU_NAME(CreateIconIndirect);
VU_NAME(CreateIcon);
VU_NAME(CreateCursor);
VU_NAME(CopyIcon);
VU_NAME(CreateMenu);
VU_NAME(CreatePopupMenu);

// The creators watched: each one's stand-in notes what it returns, and of
// what kind, which says how to tell whether it is still alive.
const WatchedImport kWatchedImports[] = {
    VU_WATCH("gdi32.dll", CreateBitmap, Gdi),
    VU_WATCH("gdi32.dll", CreateBitmapIndirect, Gdi),
    VU_WATCH("gdi32.dll", CreateCompatibleBitmap, Gdi),
    VU_WATCH("gdi32.dll", CreateDIBitmap, Gdi),
    VU_WATCH("gdi32.dll", CreateDIBSection, Gdi),
    VU_WATCH("gdi32.dll", CreateSolidBrush, Gdi),
    VU_WATCH("gdi32.dll", CreateBrushIndirect, Gdi),
    VU_WATCH("gdi32.dll", CreatePatternBrush, Gdi),
    VU_WATCH("gdi32.dll", CreateHatchBrush, Gdi),
    VU_WATCH("gdi32.dll", CreatePen, Gdi),
    VU_WATCH("gdi32.dll", CreatePenIndirect, Gdi),
    VU_WATCH("gdi32.dll", CreateFontA, Gdi),
    VU_WATCH("gdi32.dll", CreateFontW, Gdi),
    VU_WATCH("gdi32.dll", CreateFontIndirectA, Gdi),
    VU_WATCH("gdi32.dll", CreateFontIndirectW, Gdi),
    VU_WATCH("gdi32.dll", CreateRectRgn, Gdi),
    VU_WATCH("gdi32.dll", CreateRectRgnIndirect, Gdi),
    VU_WATCH("gdi32.dll", CreateRoundRectRgn, Gdi),
    VU_WATCH("gdi32.dll", CreateEllipticRgn, Gdi),
    VU_WATCH("gdi32.dll", CreateCompatibleDC, Gdi),
    VU_WATCH("user32.dll", LoadBitmapA, Gdi),
    VU_WATCH("user32.dll", LoadBitmapW, Gdi),
    VU_WATCH("user32.dll", CreateIconIndirect, Icon),
    VU_WATCH("user32.dll", CreateIcon, Icon),
    VU_WATCH("user32.dll", CreateCursor, Icon),
    VU_WATCH("user32.dll", CopyIcon, Icon),
    VU_WATCH("user32.dll", CreateMenu, Menu),
    VU_WATCH("user32.dll", CreatePopupMenu, Menu),
    {"user32.dll", "LoadImageA", reinterpret_cast<void*>(&WatchedLoadImageA)},
    {"user32.dll", "LoadImageW", reinterpret_cast<void*>(&WatchedLoadImageW)},
    {"user32.dll", "CopyImage", reinterpret_cast<void*>(&WatchedCopyImage)},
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

namespace {

bool Alive(const MadeObject& made) {
    switch (made.kind) {
    case MadeKind::Gdi:
        return GdiObjectAlive(made.object);
    case MadeKind::Menu:
        return IsMenu(static_cast<HMENU>(made.object));
    case MadeKind::Icon:
        return IconAlive(static_cast<HICON>(made.object));
    }
    return false;
}

} // namespace

std::vector<MadeObject> MadeObjectsAlive() {
    std::lock_guard<std::mutex> hold(watch.lock);
    std::vector<MadeObject> alive;
    for (const MadeObject& made : watch.made)
        if (Alive(made))
            alive.push_back(made);
    return alive;
}
