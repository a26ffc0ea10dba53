// The host side's owners of what Win32 and COM hand out: each frees its one kind
// of thing when it goes, so no path out of a function leaks one. The raw
// handle or pointer stays in sight (`handle`, `p`), to pass to the calls that
// fill or take it.
#pragma once

#include <windows.h>

// A kernel handle: a file, an event, a thread. Win32 answers "none" both
// ways, CreateFile with INVALID_HANDLE_VALUE and most other calls with
// nullptr; either is left alone.
struct ScopedHandle {
    HANDLE handle = nullptr;

    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE owned) : handle(owned) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { Close(); }

    bool Valid() const { return handle && handle != INVALID_HANDLE_VALUE; }
    void Close() {
        if (Valid())
            CloseHandle(handle);
        handle = nullptr;
    }
};

// A COM interface pointer, released once.
template <typename T> struct ComRef {
    T* p = nullptr;

    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { Reset(); }

    void Reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
};

// What the host opens with calls of its own rather than as one handle (a
// meter log, a plug-in, a window on this thread): `close` runs when the owner
// goes, on every path out of the scope that opened it. Owners go in the
// reverse order of their making, so the one made first closes last.
template <typename Close> struct ScopedClose {
    Close close;

    explicit ScopedClose(Close closing) : close(closing) {}
    ScopedClose(const ScopedClose&) = delete;
    ScopedClose& operator=(const ScopedClose&) = delete;
    ~ScopedClose() { close(); }
};

// GDI, for pictures taken of a window. Made in the order GDI wants them
// undone: the DCs, then the object, then its selection into a DC; each goes
// before what was made ahead of it.

// A window's DC from GetDC or GetWindowDC, given back with ReleaseDC.
struct ScopedWindowDc {
    HWND window = nullptr;
    HDC dc = nullptr;

    ScopedWindowDc(HWND owner, HDC got) : window(owner), dc(got) {}
    ScopedWindowDc(const ScopedWindowDc&) = delete;
    ScopedWindowDc& operator=(const ScopedWindowDc&) = delete;
    ~ScopedWindowDc() {
        if (dc)
            ReleaseDC(window, dc);
    }
};

// A DC of the host's own, from CreateCompatibleDC, deleted with DeleteDC.
struct ScopedMemoryDc {
    HDC dc = nullptr;

    explicit ScopedMemoryDc(HDC made) : dc(made) {}
    ScopedMemoryDc(const ScopedMemoryDc&) = delete;
    ScopedMemoryDc& operator=(const ScopedMemoryDc&) = delete;
    ~ScopedMemoryDc() {
        if (dc)
            DeleteDC(dc);
    }
};

// A GDI object (a bitmap, a brush), deleted with DeleteObject.
template <typename T> struct ScopedGdiObject {
    T object = nullptr;

    explicit ScopedGdiObject(T made) : object(made) {}
    ScopedGdiObject(const ScopedGdiObject&) = delete;
    ScopedGdiObject& operator=(const ScopedGdiObject&) = delete;
    ~ScopedGdiObject() {
        if (object)
            DeleteObject(object);
    }
};

// An object selected into a DC while the owner lives; the DC's earlier one
// is selected back.
struct ScopedSelection {
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;

    ScopedSelection(HDC into, HGDIOBJ object) : dc(into), previous(SelectObject(into, object)) {}
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;
    ~ScopedSelection() {
        if (previous)
            SelectObject(dc, previous);
    }
};
