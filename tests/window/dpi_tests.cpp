// The meter at the DPI of its window: its size and place, every control's
// rectangle, every pixel against the skin painter's art at that scale, the
// mouse and the keyboard on the scaled face, a DPI change on a
// per-monitor-aware thread, and the host's DPI awareness left as it was.
//
// Wine takes the system DPI from LogPixels when a process starts, and every
// window of every thread then reports it. ./vu test runs this program once
// per LogPixels (96, 120, 144, 192) in a prefix of its own, so that no other
// test program starts under a changed DPI; VU_DPI names the value the run was
// started under, and the program checks that the system reports it.
#include "support/host_ui_thread.h"
#include "support/import_patch.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/real_input.h"
#include "support/skin_art.h"
#include "support/window_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);

// --- what each scale should be -------------------------------------------------

struct Scale {
    int percent;
    int quarters; // of 100 %
};
constexpr Scale kScales[] = {{100, 4}, {125, 5}, {150, 6}, {200, 8}};

// The nearest scale at or above `dpi`; the largest above 192.
Scale ScaleForDpi(UINT dpi) {
    for (const Scale& scale : kScales)
        if (dpi * 4 <= static_cast<UINT>(scale.quarters) * 96)
            return scale;
    return kScales[3];
}

// A length of the 100 % face at a scale, rounded half up; rectangles are
// scaled edge by edge.
int Scaled(int value, const Scale& scale) {
    return (value * scale.quarters + 2) / 4;
}

struct ControlRect {
    int id;
    int x, y, width, height;
};

// The face at 100 %, control by control, in client pixels.
constexpr ControlRect kLayout[kControlCount] = {
    {0, 0, 0, 95, 127},    {1, 95, 0, 370, 35},   {2, 465, 0, 79, 127},  {3, 95, 42, 370, 49},
    {4, 95, 99, 370, 27},  {5, 94, 35, 24, 7},    {6, 119, 35, 36, 7},   {7, 156, 35, 64, 7},
    {8, 221, 35, 74, 7},   {9, 296, 35, 52, 7},   {10, 349, 35, 54, 7},  {11, 404, 35, 54, 7},
    {12, 94, 91, 24, 7},   {13, 119, 91, 36, 7},  {14, 156, 91, 64, 7},  {15, 221, 91, 74, 7},
    {16, 296, 91, 52, 7},  {17, 349, 91, 54, 7},  {18, 404, 91, 54, 7},  {19, 10, 90, 36, 28},
};

RECT ScaledRect(const ControlRect& control, const Scale& scale) {
    return {Scaled(control.x, scale), Scaled(control.y, scale),
            Scaled(control.x + control.width, scale), Scaled(control.y + control.height, scale)};
}

int Width(const RECT& rect) {
    return rect.right - rect.left;
}
int Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

// The image slot (the painter's file number) a segment shows.
int SegmentSlot(int segment, Scheme scheme, bool lit) {
    if (segment == kSegmentsPerRow)
        return lit ? 18 : 11;
    if (scheme == Scheme::Green)
        return (lit ? 11 : 4) + segment;
    return (lit ? 24 : 18) + segment;
}
constexpr int kIconSlot = 31;

UINT SystemDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

std::string Hex(COLORREF colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(colour), GetGValue(colour),
                  GetBValue(colour));
    return text;
}

// The face the painter's art makes at `scale` in a state: the black class
// background, then every image control's art at its scaled rectangle, in
// creation order. The button, which the system draws, is left out.
std::vector<COLORREF> PaintersFace(const Scale& scale, Scheme scheme, int level, int width,
                                   int height, std::string* missing) {
    std::vector<COLORREF> face(static_cast<size_t>(width) * height, kBlack);
    for (const ControlRect& control : kLayout) {
        if (control.id == kImageButtonId)
            continue;
        int slot = control.id;
        if (control.id >= kTopRowFirstId && control.id <= kLastSegmentId) {
            const int segment = control.id < kBottomRowFirstId ? control.id - kTopRowFirstId + 1
                                                               : control.id - kBottomRowFirstId + 1;
            slot = SegmentSlot(segment, scheme, segment <= level);
        }
        const Art art = ReadArt(scale.percent, slot);
        const RECT at = ScaledRect(control, scale);
        if (!art.Read() || art.width != Width(at) || art.height != Height(at)) {
            *missing = "the art of slot " + std::to_string(slot) + " at " +
                       std::to_string(scale.percent) + " % is missing or not its control's size";
            return {};
        }
        for (int y = 0; y < art.height; ++y)
            for (int x = 0; x < art.width; ++x)
                if (at.left + x < width && at.top + y < height)
                    face[static_cast<size_t>(at.top + y) * width + at.left + x] = art.At(x, y);
    }
    return face;
}

// Where the button shows its icon: the system centres it in the button.
::testing::AssertionResult ButtonShowsTheIconArt(const ClientImage& face, const Scale& scale) {
    const Art icon = ReadArt(scale.percent, kIconSlot);
    if (!icon.Read() || icon.width != Scaled(32, scale) || icon.height != Scaled(32, scale))
        return ::testing::AssertionFailure() << "no icon art of the scaled size";
    const RECT button = ScaledRect(kLayout[kImageButtonId], scale);
    // The area inside the button's frame, where the icon shows unclipped by it.
    constexpr int kFrame = 2;
    const RECT inside{button.left + kFrame, button.top + kFrame, button.right - kFrame,
                      button.bottom - kFrame};
    const int left = button.left + (Width(button) - icon.width) / 2;
    const int top = button.top + (Height(button) - icon.height) / 2;
    // A pressed look moves the icon a pixel: allow the offsets around the centre.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            bool all = true;
            for (int y = inside.top; y < inside.bottom && all; ++y)
                for (int x = inside.left; x < inside.right && all; ++x) {
                    const int ix = x - left - dx;
                    const int iy = y - top - dy;
                    if (ix >= 0 && iy >= 0 && ix < icon.width && iy < icon.height)
                        all = face.At(x, y) == icon.At(ix, iy);
                }
            if (all)
                return ::testing::AssertionSuccess();
        }
    return ::testing::AssertionFailure() << "the button does not show the icon's art centred";
}

// The DPI awareness calls, looked up as a host that runs on older systems
// would; Wine 8 has them all.
using SetThreadDpiAwarenessContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetThreadDpiAwarenessContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)();
using GetWindowDpiAwarenessContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
using GetAwarenessFromDpiAwarenessContextFunction = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);

template <typename Function> Function User32Function(const char* name) {
    const FARPROC found = GetProcAddress(GetModuleHandleA("user32.dll"), name);
    Function function = nullptr;
    std::memcpy(&function, &found, sizeof function);
    return function;
}

// --- the plug-in on a host UI thread at the system's DPI ------------------------

class MeterAtDpi : public ::testing::Test, public MeterHost {
  protected:
    MeterAtDpi() = default;
    // A host UI thread that runs `atStart` before it makes any window.
    explicit MeterAtDpi(std::function<void()> atStart) : MeterHost(std::move(atStart)) {}

    void SetUp() override {
        dpi = SystemDpi();
        if (const char* started = std::getenv("VU_DPI")) {
            ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(started)))
                << "the system does not report the LogPixels this run was started under";
        }
        scale = ScaleForDpi(dpi);
        ASSERT_EQ(plugin.Init(), 1);
    }

    ClientImage Face() {
        ui.Run([this] {
            RedrawWindow(meter, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        });
        return ClientImage(meter);
    }

    RECT ControlRectOf(int id) const {
        RECT rect{};
        GetWindowRect(GetDlgItem(meter, id), &rect);
        MapWindowPoints(nullptr, meter, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    // Every control at its rectangle of `at`, each bitmap its control's size.
    void ExpectLayoutAt(const Scale& at) {
        for (const ControlRect& control : kLayout) {
            SCOPED_TRACE("control " + std::to_string(control.id));
            const RECT expected = ScaledRect(control, at);
            const RECT actual = ControlRectOf(control.id);
            EXPECT_TRUE(EqualRect(&expected, &actual))
                << "at (" << actual.left << ", " << actual.top << ") " << Width(actual) << " x "
                << Height(actual) << ", expected (" << expected.left << ", " << expected.top
                << ") " << Width(expected) << " x " << Height(expected);
            if (control.id == kImageButtonId)
                continue;
            const SIZE size = BitmapSize(ShownBitmap(meter, control.id));
            EXPECT_EQ(size.cx, Width(expected));
            EXPECT_EQ(size.cy, Height(expected));
        }
    }

    // Every pixel of the face but the button's is the painter's art at `at`
    // for the state, and the button shows the icon's art.
    void ExpectPaintersArt(const Scale& at, Scheme scheme, int level) {
        const ClientImage face = Face();
        ASSERT_EQ(face.Width(), Scaled(544, at));
        ASSERT_EQ(face.Height(), Scaled(127, at));
        std::string missing;
        const std::vector<COLORREF> expected =
            PaintersFace(at, scheme, level, face.Width(), face.Height(), &missing);
        ASSERT_FALSE(expected.empty()) << missing;
        const RECT button = ScaledRect(kLayout[kImageButtonId], at);
        int differing = 0;
        std::string first;
        for (int y = 0; y < face.Height(); ++y)
            for (int x = 0; x < face.Width(); ++x) {
                const POINT point{x, y};
                if (PtInRect(&button, point))
                    continue;
                const COLORREF want = expected[static_cast<size_t>(y) * face.Width() + x];
                if (face.At(x, y) != want && differing++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                            Hex(face.At(x, y)) + ", the art " + Hex(want);
            }
        EXPECT_EQ(differing, 0) << "pixels unlike the " << at.percent << " % art, first " << first;
        EXPECT_TRUE(ButtonShowsTheIconArt(face, at));
    }

    UINT dpi = 0;
    Scale scale{};
};

// --- size, place and layout -------------------------------------------------------

TEST_F(MeterAtDpi, WindowAndEveryControlTakeTheScaleOfTheWindowsDpi) {
    ASSERT_TRUE(Show(100, 50));
    const RECT outer = WindowRect();
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 50 + Scaled(130, scale)) << "the offset below the host's point scales";
    EXPECT_EQ(Width(outer), Scaled(544, scale));
    EXPECT_EQ(Height(outer), Scaled(127, scale));
    RECT client{};
    GetClientRect(meter, &client);
    EXPECT_EQ(client.right, Scaled(544, scale));
    EXPECT_EQ(client.bottom, Scaled(127, scale));
    ExpectLayoutAt(scale);
    const auto icon = reinterpret_cast<HICON>(
        SendMessageA(GetDlgItem(meter, kImageButtonId), BM_GETIMAGE, IMAGE_ICON, 0));
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_EQ(BitmapSize(info.hbmColor).cx, Scaled(32, scale));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EndLoop();
}

// --- the painted face ---------------------------------------------------------------

TEST_F(MeterAtDpi, EveryPixelIsThePaintersArtAtThatScale) {
    ASSERT_TRUE(Show());
    ExpectPaintersArt(scale, Scheme::Green, 0);
    for (int level : {4, 7, 1}) {
        plugin.Update(level);
        SCOPED_TRACE("green, level " + std::to_string(level));
        ExpectPaintersArt(scale, Scheme::Green, level);
    }
    PostMessageA(meter, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    PostMessageA(meter, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
    ASSERT_TRUE(ui.Flush());
    for (int level : {0, 6}) {
        plugin.Update(level);
        SCOPED_TRACE("yellow, level " + std::to_string(level));
        ExpectPaintersArt(scale, Scheme::Yellow, level);
    }
    EndLoop();
}

// A second window after the first keeps the scale; a reload while it is open
// decodes the same scale's art again.
TEST_F(MeterAtDpi, ReloadAndASecondWindowKeepTheScale) {
    ASSERT_TRUE(Show());
    plugin.Update(3);
    ASSERT_EQ(plugin.Init(), 1);
    ExpectLayoutAt(scale);
    ExpectPaintersArt(scale, Scheme::Green, 3);
    EndLoop();
    ASSERT_TRUE(Show(20, 20));
    ExpectLayoutAt(scale);
    ExpectPaintersArt(scale, Scheme::Green, 0);
    EndLoop();
}

// --- where user32 has no GetDpiForWindow ----------------------------------------------
//
// Before Windows 10 1607 the plug-in finds no GetDpiForWindow and takes the
// system DPI, LOGPIXELSX of the screen. Under Wine both say the same, so the
// stand-ins below hide the one and make the other name another DPI than the
// system's: the meter must then open at that DPI's scale.
std::atomic<int> perWindowDpiAsked{0};
std::atomic<int> fakeSystemDpi{0};
void* realGetDeviceCaps = nullptr;

FARPROC WINAPI GetProcAddressWithoutGetDpiForWindow(HMODULE module, LPCSTR name) {
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && std::strcmp(name, "GetDpiForWindow") == 0) {
        ++perWindowDpiAsked;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return GetProcAddress(module, name);
}

int WINAPI GetDeviceCapsAtFakeDpi(HDC dc, int index) {
    if (index == LOGPIXELSX || index == LOGPIXELSY)
        return fakeSystemDpi;
    using Function = int(WINAPI*)(HDC, int);
    Function real = nullptr;
    std::memcpy(&real, &realGetDeviceCaps, sizeof real);
    return real(dc, index);
}

TEST_F(MeterAtDpi, WithoutGetDpiForWindowTheSystemDpiDecides) {
    const UINT other = dpi == 144 ? 192 : 144;
    fakeSystemDpi = static_cast<int>(other);
    perWindowDpiAsked = 0;
    ImportPatch lookUp(plugin.Module(), "kernel32.dll", "GetProcAddress",
                       reinterpret_cast<void*>(&GetProcAddressWithoutGetDpiForWindow));
    ImportPatch caps(plugin.Module(), "gdi32.dll", "GetDeviceCaps",
                     reinterpret_cast<void*>(&GetDeviceCapsAtFakeDpi));
    ASSERT_TRUE(lookUp.Patched() && caps.Patched());
    realGetDeviceCaps = caps.Real();
    const Scale at = ScaleForDpi(other);
    ASSERT_TRUE(Show(20, 30));
    EXPECT_GT(perWindowDpiAsked, 0) << "the plug-in never looked for GetDpiForWindow";
    const RECT outer = WindowRect();
    EXPECT_EQ(outer.top, 30 + Scaled(130, at));
    EXPECT_EQ(Width(outer), Scaled(544, at));
    EXPECT_EQ(Height(outer), Scaled(127, at));
    ExpectLayoutAt(at);
    ExpectPaintersArt(at, Scheme::Green, 0);
    EndLoop();
    lookUp.Restore();
    caps.Restore();
}

// --- a DPI change, as the system sends it to a per-monitor-aware thread ------------

// The host's UI thread is per-monitor aware (v2) from its start.
class MeterOnAPerMonitorAwareThread : public MeterAtDpi {
  protected:
    MeterOnAPerMonitorAwareThread()
        : MeterAtDpi([] {
              const auto setAwareness = User32Function<SetThreadDpiAwarenessContextFunction>(
                  "SetThreadDpiAwarenessContext");
              if (setAwareness)
                  setAwareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
          }) {}
};

TEST_F(MeterOnAPerMonitorAwareThread, DpiChangeMovesTheMeterAndRedrawsItAtTheNewScale) {
    const auto windowAwareness =
        User32Function<GetWindowDpiAwarenessContextFunction>("GetWindowDpiAwarenessContext");
    const auto awarenessOf = User32Function<GetAwarenessFromDpiAwarenessContextFunction>(
        "GetAwarenessFromDpiAwarenessContext");
    ASSERT_TRUE(windowAwareness && awarenessOf) << "Wine 8 has per-thread DPI awareness";
    ASSERT_TRUE(Show(40, 40));
    ASSERT_EQ(awarenessOf(windowAwareness(meter)), DPI_AWARENESS_PER_MONITOR_AWARE);
    plugin.Update(5);

    struct Change {
        UINT dpi;
        Scale to;
        POINT at;
    };
    // Every scale, one DPI between two of them, and back to where it began;
    // each place keeps the whole face on the 1280 x 1024 screen it is read from.
    const Change kChanges[] = {
        {192, kScales[3], {100, 200}}, {120, kScales[1], {10, 400}},
        {144, kScales[2], {50, 30}},   {168, kScales[3], {150, 100}},
        {96, kScales[0], {120, 120}},  {dpi, scale, {60, 60}},
    };
    for (const Change& change : kChanges) {
        SCOPED_TRACE("to " + std::to_string(change.dpi) + " DPI");
        RECT suggested{change.at.x, change.at.y, change.at.x + Scaled(544, change.to),
                       change.at.y + Scaled(127, change.to)};
        SendMessageA(meter, WM_DPICHANGED, MAKEWPARAM(change.dpi, change.dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        const RECT outer = WindowRect();
        EXPECT_TRUE(EqualRect(&outer, &suggested))
            << "at (" << outer.left << ", " << outer.top << ") " << Width(outer) << " x "
            << Height(outer);
        ExpectLayoutAt(change.to);
        ExpectPaintersArt(change.to, Scheme::Green, 5);
    }
    EXPECT_TRUE(ui.Showing());
    EndLoop();
}

// Access violations raised anywhere in the process, seen before any handler
// (Wine's around window procedures among them) can swallow them.
std::atomic<int> accessViolations{0};
LONG CALLBACK CountAccessViolation(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        ++accessViolations;
    return EXCEPTION_CONTINUE_SEARCH;
}

// Anyone may send the message. A rectangle that can't be read (none, memory
// reserved or given back, as a pointer from another process would be) is no
// change and is never read; one with no inside gives the place and the new
// scale the size.
TEST_F(MeterOnAPerMonitorAwareThread, DpiChangeWithABadRectangleDoesNoHarm) {
    ASSERT_TRUE(Show(40, 40));
    const RECT before = WindowRect();
    const UINT other = dpi == 192 ? 96 : 192;
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE);
    void* released = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_TRUE(reserved && released);
    ASSERT_TRUE(VirtualFree(released, 0, MEM_RELEASE));
    for (const void* unreadable : {static_cast<const void*>(nullptr),
                                   static_cast<const void*>(reserved),
                                   static_cast<const void*>(released)}) {
        accessViolations = 0;
        const PVOID watch = AddVectoredExceptionHandler(1, CountAccessViolation);
        SendMessageA(meter, WM_DPICHANGED, MAKEWPARAM(other, other),
                     reinterpret_cast<LPARAM>(unreadable));
        RemoveVectoredExceptionHandler(watch);
        EXPECT_EQ(accessViolations, 0) << "the rectangle was read";
        const RECT now = WindowRect();
        EXPECT_TRUE(EqualRect(&now, &before)) << "moved by an unreadable rectangle";
        ExpectLayoutAt(scale);
    }
    VirtualFree(reserved, 0, MEM_RELEASE);
    ASSERT_TRUE(ui.Showing()) << "the loop ended";

    const Scale to = ScaleForDpi(other);
    RECT empty{70, 80, 70, 20};
    SendMessageA(meter, WM_DPICHANGED, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&empty));
    const RECT placed = WindowRect();
    EXPECT_EQ(placed.left, 70);
    EXPECT_EQ(placed.top, 80);
    EXPECT_EQ(Width(placed), Scaled(544, to));
    EXPECT_EQ(Height(placed), Scaled(127, to));
    ExpectLayoutAt(to);
    plugin.Update(2);
    ExpectPaintersArt(to, Scheme::Green, 2);
    EndLoop();
}

// --- the host's DPI awareness --------------------------------------------------------


// A host thread of its own, not HostUiThread: Wine runs every window
// procedure at its window's awareness and puts the thread's back afterwards,
// so the awareness is set, and read back, outside any window procedure.
struct AwareHost {
    LoadedPlugin* plugin;
    SetThreadDpiAwarenessContextFunction setAwareness;
    GetThreadDpiAwarenessContextFunction getAwareness;
    GetWindowDpiAwarenessContextFunction windowAwareness;
    GetAwarenessFromDpiAwarenessContextFunction awarenessOf;
    DPI_AWARENESS_CONTEXT context;
    // Written by the host thread.
    bool set = false;
    DPI_AWARENESS before = DPI_AWARENESS_INVALID;
    DPI_AWARENESS after = DPI_AWARENESS_INVALID;
    DPI_AWARENESS window = DPI_AWARENESS_INVALID;
    LONG shown = -1;

    static DWORD WINAPI Main(LPVOID self) {
        auto& host = *static_cast<AwareHost*>(self);
        host.set = host.setAwareness(host.context) != nullptr;
        host.before = host.awarenessOf(host.getAwareness());
        host.shown = host.plugin->Call().ShowDLLQLXWindow(30, 30);
        host.after = host.awarenessOf(host.getAwareness());
        if (const HWND meter = FindMeterWindowOf(GetCurrentThreadId()))
            host.window = host.awarenessOf(host.windowAwareness(meter));
        return 0;
    }
};

// Whatever awareness the host's thread runs at, the plug-in leaves it, the
// other threads' and the process's as they were, and makes its window at the
// thread's own awareness.
TEST(DpiAwareness, NoDpiAwarenessOfTheHostsChanges) {
    AwareHost host{};
    host.setAwareness =
        User32Function<SetThreadDpiAwarenessContextFunction>("SetThreadDpiAwarenessContext");
    host.getAwareness =
        User32Function<GetThreadDpiAwarenessContextFunction>("GetThreadDpiAwarenessContext");
    host.windowAwareness =
        User32Function<GetWindowDpiAwarenessContextFunction>("GetWindowDpiAwarenessContext");
    host.awarenessOf = User32Function<GetAwarenessFromDpiAwarenessContextFunction>(
        "GetAwarenessFromDpiAwarenessContext");
    ASSERT_TRUE(host.setAwareness && host.getAwareness && host.windowAwareness && host.awarenessOf);
    const UINT dpi = SystemDpi();

    const DPI_AWARENESS_CONTEXT kContexts[] = {
        DPI_AWARENESS_CONTEXT_UNAWARE, DPI_AWARENESS_CONTEXT_SYSTEM_AWARE,
        DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2,
        DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED};
    const DPI_AWARENESS mainBefore = host.awarenessOf(host.getAwareness());
    const BOOL processAwareBefore = IsProcessDPIAware();
    LoadedPlugin plugin;
    host.plugin = &plugin;
    int index = 0;
    for (const DPI_AWARENESS_CONTEXT context : kContexts) {
        SCOPED_TRACE("awareness context " + std::to_string(index++));
        ASSERT_EQ(plugin.Init(), 1);
        host.context = context;
        host.window = DPI_AWARENESS_INVALID;
        DWORD threadId = 0;
        const HANDLE thread = CreateThread(nullptr, 0, AwareHost::Main, &host, 0, &threadId);
        ASSERT_NE(thread, nullptr);
        HWND meter = nullptr;
        ASSERT_TRUE(Eventually([&] { return (meter = FindMeterWindowOf(threadId)) != nullptr; }));
        // A level from here, a scheme switch, a reload and a DPI change while it runs.
        plugin.Update(6);
        PostMessageA(meter, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
        ASSERT_EQ(plugin.Init(), 1);
        RECT suggested{};
        GetWindowRect(meter, &suggested);
        SendMessageA(meter, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        PostMessageA(meter, WM_CLOSE, 0, 0);
        ASSERT_EQ(WaitForSingleObject(thread, kDismissBoundMs), WAIT_OBJECT_0)
            << "the loop did not end";
        CloseHandle(thread);
        if (!host.set)
            continue; // a context this system doesn't know: nothing to keep
        EXPECT_EQ(host.shown, 0);
        ASSERT_NE(host.before, DPI_AWARENESS_INVALID);
        EXPECT_EQ(host.after, host.before) << "the host thread's awareness changed";
        EXPECT_EQ(host.window, host.before) << "the window was made at another awareness";
        EXPECT_EQ(host.awarenessOf(host.getAwareness()), mainBefore)
            << "another thread's awareness changed";
        EXPECT_EQ(IsProcessDPIAware(), processAwareBefore) << "the process's awareness changed";
    }
    plugin.Unload();
    EXPECT_EQ(host.awarenessOf(host.getAwareness()), mainBefore);
    EXPECT_EQ(IsProcessDPIAware(), processAwareBefore);
}

// --- the mouse and the keyboard on the scaled face ------------------------------------

// Where the meter is shown for real input, away from where other programs
// open their meters. The window at 200 % (1088 x 254) and each drag of it, up
// to 40 pixels either way, lie wholly on a 1280 x 1024 screen from here.
constexpr POINT kInFront = {60, 420};

class ScaledMeterUnderRealInput : public MeterAtDpi {
  protected:
    // Above every other window and the foreground window, so the system
    // hands it the input.
    HWND ShowInFront() {
        if (!Show(kInFront.x, kInFront.y))
            return nullptr;
        BringToFront(ui, meter);
        return meter;
    }

    // Puts the window back where ShowInFront put it, as the system's own
    // move does, and returns once it is there.
    ::testing::AssertionResult BackInFront() {
        ui.Run([&] {
            SetWindowPos(meter, nullptr, kInFront.x, kInFront.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        });
        if (Eventually(
                [&] { return WindowRect().left == kInFront.x && WindowRect().top == kInFront.y; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the window stayed at " << WindowRect().left << ", " << WindowRect().top;
    }

    // A point of the 100 % face, where it lies on the scaled one.
    POINT OnFace(int x, int y) const { return ScreenPoint(Scaled(x, scale), Scaled(y, scale)); }

    void TearDown() override { ReleaseHeldInput(); }
};

// A left drag from the scaled face, anywhere but the button, moves the window
// by exactly the drag. Each drag starts from where the window was shown, so
// that none of them, whatever the one before did, takes it off the screen.
TEST_F(ScaledMeterUnderRealInput, LeftDragFromAnyPartOfTheScaledFaceMovesTheWindow) {
    ASSERT_TRUE(ShowInFront());
    struct Drag {
        const char* from;
        int x, y; // on the 100 % face
        int dx, dy;
    };
    constexpr Drag kDrags[] = {
        {"the dB scale", 300, 60, 40, 25},
        {"a segment", 250, 38, -30, 15},
        {"uncovered row 98", 200, 98, 25, -35},
        {"the right panel", 540, 120, -35, -5},
        {"the left panel below the button", 20, 122, 10, 10},
    };
    for (const Drag& drag : kDrags) {
        SCOPED_TRACE(std::string("drag from ") + drag.from);
        ASSERT_TRUE(BackInFront());
        EXPECT_TRUE(RealDrag(ui, meter, OnFace(drag.x, drag.y), drag.dx, drag.dy));
    }
    EXPECT_TRUE(ui.Showing());
    EndLoop();
}

TEST_F(ScaledMeterUnderRealInput, RightClickOnTheScaledFaceSwitchesTheScheme) {
    ASSERT_TRUE(ShowInFront());
    const POINT face = OnFace(520, 100); // the right panel, beyond the 100 % face's width
    ASSERT_TRUE(WindowIsUnder(meter, face));
    ASSERT_TRUE(MouseTo(face));
    SetImageCounter counter(meter);
    SendMouse(MOUSEEVENTF_RIGHTDOWN);
    SendMouse(MOUSEEVENTF_RIGHTUP);
    ASSERT_TRUE(Eventually([&] { return counter.Total() >= 2 * kSegmentsPerRow; }));
    ExpectPaintersArt(scale, Scheme::Yellow, 0);
    EXPECT_TRUE(ui.Showing());
    EndLoop();
}

// The scaled button takes the click anywhere on it, its far corner too, and
// the press there starts no move.
TEST_F(ScaledMeterUnderRealInput, ClickOnTheScaledButtonEndsTheLoop) {
    const RECT button = ScaledRect(kLayout[kImageButtonId], scale);
    const POINT kPoints[] = {{(button.left + button.right) / 2, (button.top + button.bottom) / 2},
                             {button.right - 3, button.bottom - 3}};
    for (const POINT& at : kPoints) {
        SCOPED_TRACE("at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")");
        ASSERT_TRUE(ShowInFront());
        const RECT before = WindowRect();
        ASSERT_TRUE(RealClick(meter, ScreenPoint(at.x, at.y)));
        ASSERT_TRUE(ui.WaitShowReturned()) << "the click did not end the loop";
        EXPECT_EQ(ui.ShowResult(), 0);
        const RECT after = WindowRect();
        EXPECT_TRUE(EqualRect(&before, &after)) << "the press on the button moved the window";
    }
}

TEST_F(ScaledMeterUnderRealInput, TabThenSpaceEndsTheLoop) {
    ASSERT_TRUE(ShowInFront());
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == meter; }))
        << "the meter is not the foreground window";
    TapKey(VK_TAB);
    const HWND button = GetDlgItem(meter, kImageButtonId);
    ASSERT_TRUE(Eventually([&] { return FocusOf(ui.ThreadId()) == button; }))
        << "the button did not get the focus";
    TapKey(VK_SPACE);
    ASSERT_TRUE(ui.WaitShowReturned()) << "the space bar did not end the loop";
    EXPECT_EQ(ui.ShowResult(), 0);
}

} // namespace
