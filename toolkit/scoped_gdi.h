// Scoped GDI objects, device contexts and selections: each undoes what it
// holds when it goes out of scope, so every SelectObject is put back and every
// object and DC freed on every path, early returns included.
//
// Destruction runs in reverse order of declaration, which is the order GDI
// wants: declare the DC, then the object, then the selection of the object
// into the DC; the selection is undone before the object is deleted and the
// object is deleted before its DC goes.
//
// Header-only. The host side has owners of its own (hostkit/scoped.h): the
// plug-in's layers and the programs that drive it share no code.
#pragma once

#include <windows.h>

// Owns a GDI object (a brush, bitmap, pen...) and deletes it.
template <typename T> class ScopedGdiObj {
  public:
    explicit ScopedGdiObj(T object) : object_(object) {}
    ~ScopedGdiObj() {
        if (object_)
            DeleteObject(object_);
    }
    ScopedGdiObj(const ScopedGdiObj&) = delete;
    ScopedGdiObj& operator=(const ScopedGdiObj&) = delete;

    T Get() const { return object_; }
    operator T() const { return object_; }
    // Hands the object on to a new owner; this one deletes nothing.
    T Release() {
        const T object = object_;
        object_ = nullptr;
        return object;
    }

  private:
    T object_;
};

// Owns a DC made by CreateCompatibleDC or CreateDC and deletes it.
class ScopedCreatedDC {
  public:
    explicit ScopedCreatedDC(HDC dc) : dc_(dc) {}
    ~ScopedCreatedDC() {
        if (dc_)
            DeleteDC(dc_);
    }
    ScopedCreatedDC(const ScopedCreatedDC&) = delete;
    ScopedCreatedDC& operator=(const ScopedCreatedDC&) = delete;

    HDC Get() const { return dc_; }
    operator HDC() const { return dc_; }

  private:
    HDC dc_;
};

// Holds a window's DC from GetDC (nullptr: the screen's) and releases it.
// The second form takes a DC the caller got for the window some other way
// that ReleaseDC also gives back (GetWindowDC, for the frame as well).
class ScopedGetDC {
  public:
    explicit ScopedGetDC(HWND window) : window_(window), dc_(GetDC(window)) {}
    ScopedGetDC(HWND window, HDC dc) : window_(window), dc_(dc) {}
    ~ScopedGetDC() {
        if (dc_)
            ReleaseDC(window_, dc_);
    }
    ScopedGetDC(const ScopedGetDC&) = delete;
    ScopedGetDC& operator=(const ScopedGetDC&) = delete;

    HDC Get() const { return dc_; }
    operator HDC() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

// Selects an object into a DC and selects the previous one back.
class ScopedHdcSelect {
  public:
    ScopedHdcSelect(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~ScopedHdcSelect() {
        if (previous_)
            SelectObject(dc_, previous_);
    }
    ScopedHdcSelect(const ScopedHdcSelect&) = delete;
    ScopedHdcSelect& operator=(const ScopedHdcSelect&) = delete;

    // Whether the object was selected at all (regions, which SelectObject
    // answers differently, are not selected through this).
    explicit operator bool() const { return previous_ != nullptr; }

  private:
    HDC dc_;
    HGDIOBJ previous_;
};
