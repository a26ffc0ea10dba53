// The meter window as the host and the user meet it: where it opens and what
// it is made of, every pixel of its face after painting, and what mouse,
// keyboard and host requests do while its loop runs and after it has ended.
//
// Each test drives the loaded plug-in from a host UI thread of its own. Other
// test programs may show meters on the same desktop at the same time, so
// windows are looked up by thread, never by class name alone, and the tests
// that use real input open the meter away from the default position and keep
// it above other windows.
#include "support/host_ui_thread.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/real_input.h"
#include "support/window_probe.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kClientWidth = 544;
constexpr int kClientHeight = 127;
constexpr int kOffsetY = 130; // the window opens this far below the host's y
constexpr char kTitle[] = "Tarvik VU-Meter V" VU_VERSION;
constexpr COLORREF kBlack = RGB(0, 0, 0);

enum class Kind { Image, Button };

struct ControlRect {
    int id;
    Kind kind;
    int x, y, width, height;
};

// The face, control by control, in client pixels.
constexpr ControlRect kLayout[kControlCount] = {
    {0, Kind::Image, 0, 0, 95, 127},   {1, Kind::Image, 95, 0, 370, 35},
    {2, Kind::Image, 465, 0, 79, 127}, {3, Kind::Image, 95, 42, 370, 49},
    {4, Kind::Image, 95, 99, 370, 27}, {5, Kind::Image, 94, 35, 24, 7},
    {6, Kind::Image, 119, 35, 36, 7},  {7, Kind::Image, 156, 35, 64, 7},
    {8, Kind::Image, 221, 35, 74, 7},  {9, Kind::Image, 296, 35, 52, 7},
    {10, Kind::Image, 349, 35, 54, 7}, {11, Kind::Image, 404, 35, 54, 7},
    {12, Kind::Image, 94, 91, 24, 7},  {13, Kind::Image, 119, 91, 36, 7},
    {14, Kind::Image, 156, 91, 64, 7}, {15, Kind::Image, 221, 91, 74, 7},
    {16, Kind::Image, 296, 91, 52, 7}, {17, Kind::Image, 349, 91, 54, 7},
    {18, Kind::Image, 404, 91, 54, 7}, {kImageButtonId, Kind::Button, 10, 90, 36, 28},
};

const char* SchemeName(Scheme scheme) {
    return scheme == Scheme::Green ? "green" : "yellow";
}

// --- looking at the face -------------------------------------------------------

bool Inside(const ControlRect& control, int x, int y) {
    return x >= control.x && x < control.x + control.width && y >= control.y &&
           y < control.y + control.height;
}

// Covered by a control other than `except` (-1: by any control).
bool Covered(int x, int y, int except = -1) {
    for (const ControlRect& control : kLayout)
        if (control.id != except && Inside(control, x, y))
            return true;
    return false;
}

// Waits (bounded) until the window's thread has painted the window and every
// control by itself, in whatever order its loop retrieved the paints.
bool PaintedByItself(HostUiThread& ui, HWND meter) {
    for (int tries = 0; tries < 400; ++tries) {
        bool pending = GetUpdateRect(meter, nullptr, FALSE) != FALSE;
        for (HWND child = GetWindow(meter, GW_CHILD); child && !pending;
             child = GetWindow(child, GW_HWNDNEXT))
            pending = GetUpdateRect(child, nullptr, FALSE) != FALSE;
        if (!pending) {
            // A paint validates its window when it begins, so the last one
            // may still be drawing: the thread answers only once it is back
            // in its wait.
            ui.Run([] {});
            return true;
        }
        Sleep(5);
    }
    return false;
}

// Repaints the whole face on the window's own thread, then copies it.
ClientImage PaintedFace(HostUiThread& ui, HWND meter) {
    ui.Run([meter] {
        RedrawWindow(meter, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    });
    return ClientImage(meter);
}

std::string Hex(COLORREF colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(colour), GetGValue(colour),
                  GetBValue(colour));
    return text;
}

// Every pixel of the rectangle has `colour`; reports the first that hasn't.
::testing::AssertionResult AllPixels(const ClientImage& face, int left, int top, int width,
                                     int height, COLORREF colour) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (face.At(x, y) != colour)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << Hex(face.At(x, y))
                       << ", expected " << Hex(colour);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SegmentShows(const ClientImage& face, int controlId, COLORREF colour) {
    const ControlRect& control = kLayout[controlId];
    return AllPixels(face, control.x, control.y, control.width, control.height, colour);
}

// Both rows show segments 1..level lit and the rest unlit, in `scheme`.
void ExpectSegments(const ClientImage& face, Scheme scheme, int level) {
    for (int segment = 1; segment <= kSegmentsPerRow; ++segment) {
        const COLORREF colour = SegmentColour(scheme, segment, segment <= level);
        for (int control : {TopRowControl(segment), BottomRowControl(segment)})
            EXPECT_TRUE(SegmentShows(face, control, colour))
                << SchemeName(scheme) << " level " << level << ", segment " << segment
                << " (control " << control << ")";
    }
}

// The green scheme's unlit images, which every new window starts with.
void ExpectAllUnlitGreen(const ClientImage& face) {
    ExpectSegments(face, Scheme::Green, 0);
}

// Stretches of the face that no control covers; the class background shows.
struct Stretch {
    const char* what;
    int x, y, width, height;
};
constexpr Stretch kUncovered[] = {
    {"row 98", 95, 98, 370, 1},
    {"row 126", 95, 126, 370, 1},
    {"top band after the last segment", 458, 35, 7, 7},
    {"bottom band after the last segment", 458, 91, 7, 7},
};
// Neighbouring segments lie one column apart, in both 7-row bands.
constexpr int kSegmentGapColumns[] = {118, 155, 220, 295, 348, 403};
constexpr int kSegmentBandTops[] = {35, 91};
constexpr int kSegmentBandRows = 7;

void ExpectBlackWhereNoControlLies(const ClientImage& face) {
    ASSERT_EQ(face.Width(), kClientWidth);
    ASSERT_EQ(face.Height(), kClientHeight);
    for (const Stretch& stretch : kUncovered)
        EXPECT_TRUE(AllPixels(face, stretch.x, stretch.y, stretch.width, stretch.height, kBlack))
            << stretch.what;
    for (int top : kSegmentBandTops)
        for (int column : kSegmentGapColumns)
            EXPECT_TRUE(AllPixels(face, column, top, 1, kSegmentBandRows, kBlack))
                << "gap column " << column << " of the band at row " << top;
    // And nowhere else either: every pixel outside all controls.
    int uncovered = 0;
    for (int y = 0; y < kClientHeight; ++y)
        for (int x = 0; x < kClientWidth; ++x)
            if (!Covered(x, y)) {
                ++uncovered;
                if (face.At(x, y) != kBlack) {
                    ADD_FAILURE() << "uncovered pixel (" << x << ", " << y << ") is "
                                  << Hex(face.At(x, y));
                    return;
                }
            }
    EXPECT_EQ(uncovered, 2 * 370 + 2 * (6 + 7) * 7);
}

// --- the plug-in on a host UI thread -------------------------------------------

class MeterWindow : public ::testing::Test, public MeterHost {
  protected:
    void SetUp() override { ASSERT_EQ(plugin.Init(), 1); }

    ClientImage Face() { return PaintedFace(ui, meter); }

    // A right press and release posted to `target`, answered before it returns.
    void PostRightClick(HWND target) {
        PostMessageA(target, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
        PostMessageA(target, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
        ASSERT_TRUE(ui.Flush());
    }

    // Colour of the image segment 1 of the top row holds, read on its thread.
    COLORREF FirstSegmentImageColour() {
        COLORREF colour = CLR_INVALID;
        ui.Run([&] { colour = BitmapColour(ShownBitmap(meter, TopRowControl(1))); });
        return colour;
    }
};

// --- where the window opens and what it is made of ------------------------------

struct Placement {
    LONG x, y;
};
// The host's y moves down by a fixed 130, never clamped to the screen.
constexpr Placement kPlacements[] = {{0, 0}, {37, -130}, {-200, -300}, {700, 400}, {5, 1000}};

TEST_F(MeterWindow, OpensBorderlessAt130BelowTheHostsPoint) {
    for (const Placement& at : kPlacements) {
        SCOPED_TRACE("host point (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")");
        ASSERT_TRUE(Show(at.x, at.y));
        char className[64] = {};
        GetClassNameA(meter, className, sizeof className);
        EXPECT_STREQ(className, "WindowClass_1");
        char title[64] = {};
        GetWindowTextA(meter, title, sizeof title);
        EXPECT_STREQ(title, kTitle);
        // The system adds WS_CLIPSIBLINGS to every top-level window.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(meter, GWL_STYLE)) & ~WS_CLIPSIBLINGS,
                  static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
        EXPECT_EQ(GetWindowLongA(meter, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);
        const RECT outer = WindowRect();
        EXPECT_EQ(outer.left, at.x);
        EXPECT_EQ(outer.top, at.y + kOffsetY);
        EXPECT_EQ(outer.right - outer.left, kClientWidth);
        EXPECT_EQ(outer.bottom - outer.top, kClientHeight);
        RECT client{};
        GetClientRect(meter, &client);
        EXPECT_EQ(client.right, kClientWidth);
        EXPECT_EQ(client.bottom, kClientHeight);
        EXPECT_EQ(GetWindowThreadProcessId(meter, nullptr), ui.ThreadId());
        EXPECT_EQ(GetParent(meter), nullptr);
        EXPECT_EQ(GetWindow(meter, GW_OWNER), nullptr);
        EXPECT_TRUE(IsWindowVisible(meter));
        EXPECT_TRUE(LoopRuns());
        EndLoop();
    }
}

// Kind, identifier, style, rectangle and image of every child, and no others.
TEST_F(MeterWindow, HasExactlyTheTwentyControlsOfTheFace) {
    ASSERT_TRUE(Show(100, 50));
    int children = 0;
    for (HWND child = GetWindow(meter, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        ++children;
    EXPECT_EQ(children, kControlCount);

    for (const ControlRect& expected : kLayout) {
        SCOPED_TRACE("control " + std::to_string(expected.id));
        const HWND control = GetDlgItem(meter, expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), meter);
        char className[64] = {};
        GetClassNameA(control, className, sizeof className);
        const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
        RECT rect{};
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, meter, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, expected.x);
        EXPECT_EQ(rect.top, expected.y);
        EXPECT_EQ(rect.right - rect.left, expected.width);
        EXPECT_EQ(rect.bottom - rect.top, expected.height);
        EXPECT_EQ(GetWindowLongA(control, GWL_EXSTYLE), 0);
        if (expected.kind == Kind::Image) {
            EXPECT_STREQ(className, "Static");
            EXPECT_EQ(style, 0x5000000Eu) << "WS_CHILD | WS_VISIBLE | SS_BITMAP, no SS_NOTIFY";
            const HBITMAP shown = ShownBitmap(meter, expected.id);
            EXPECT_EQ(GetObjectType(shown), static_cast<DWORD>(OBJ_BITMAP));
            const SIZE size = BitmapSize(shown);
            EXPECT_EQ(size.cx, expected.width) << "every bitmap has its control's size";
            EXPECT_EQ(size.cy, expected.height);
        } else {
            EXPECT_STREQ(className, "Button");
            EXPECT_EQ(style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_ICON));
            const auto icon =
                reinterpret_cast<HICON>(SendMessageA(control, BM_GETIMAGE, IMAGE_ICON, 0));
            ICONINFO info{};
            ASSERT_TRUE(GetIconInfo(icon, &info)) << "the button shows an icon";
            EXPECT_TRUE(info.fIcon);
            EXPECT_EQ(BitmapSize(info.hbmColor).cx, 32);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
    }
}

// --- the painted face -------------------------------------------------------------

TEST_F(MeterWindow, FaceIsBlackWhereNoControlLies) {
    ASSERT_TRUE(Show());
    ExpectBlackWhereNoControlLies(Face());
}

// Panels and scales show their bitmaps pixel for pixel, unscaled, wherever no
// later control lies on them. The bitmaps are read on the window's thread, so
// no paint of theirs is under way meanwhile.
void ExpectPanelsAndScalesShowTheirBitmaps(HostUiThread& ui, HWND meter, const ClientImage& face) {
    for (int id = 0; id <= 4; ++id) {
        const ControlRect& control = kLayout[id];
        int differing = 0;
        ui.Run([&] {
            const HDC dc = CreateCompatibleDC(nullptr);
            const HGDIOBJ previous = SelectObject(dc, ShownBitmap(meter, id));
            for (int y = 0; y < control.height; ++y)
                for (int x = 0; x < control.width; ++x)
                    if (!Covered(control.x + x, control.y + y, id) &&
                        face.At(control.x + x, control.y + y) != GetPixel(dc, x, y))
                        ++differing;
            SelectObject(dc, previous);
            DeleteDC(dc);
        });
        EXPECT_EQ(differing, 0) << "pixels of control " << id << " that differ from its bitmap";
    }
}

TEST_F(MeterWindow, PanelsAndScalesShowTheirBitmapsExactly) {
    ASSERT_TRUE(Show());
    ExpectPanelsAndScalesShowTheirBitmaps(ui, meter, Face());
}

TEST_F(MeterWindow, EverySegmentShowsItsColourInEveryStateOnBothRows) {
    ASSERT_TRUE(Show());
    ExpectAllUnlitGreen(Face());
    for (Scheme scheme : {Scheme::Green, Scheme::Yellow}) {
        if (scheme == Scheme::Yellow)
            PostRightClick(meter);
        // Up, down and back again: rises, falls and holds all reach every state.
        for (int level : {0, 1, 2, 3, 4, 5, 6, 7, 7, 3, 0, 6, 1}) {
            plugin.Update(level);
            ExpectSegments(Face(), scheme, level);
        }
    }
}

// The icon: rows of pure green shading down from RGB(0,150,0) to RGB(0,255,0)
// around a black 22 x 10 rectangle, wherever the button places it.
constexpr int kIconHoleWidth = 22;
constexpr int kIconHoleHeight = 10;
constexpr int kIconDarkestGreen = 150;

::testing::AssertionResult ShowsCloseIcon(const ClientImage& face) {
    const ControlRect& button = kLayout[kImageButtonId];
    auto greenShade = [&](int x, int y) {
        const COLORREF c = face.At(x, y);
        return GetRValue(c) == 0 && GetBValue(c) == 0 && GetGValue(c) >= kIconDarkestGreen;
    };
    for (int top = button.y; top + kIconHoleHeight <= button.y + button.height; ++top)
        for (int left = button.x; left + kIconHoleWidth <= button.x + button.width; ++left) {
            const int right = left + kIconHoleWidth;
            const int bottom = top + kIconHoleHeight;
            if (!AllPixels(face, left, top, kIconHoleWidth, kIconHoleHeight, kBlack))
                continue;
            // Green all round the rectangle, lighter below it than above.
            bool framed = true;
            for (int x = left; x < right; ++x)
                framed = framed && greenShade(x, top - 1) && greenShade(x, bottom) &&
                         GetGValue(face.At(x, bottom)) > GetGValue(face.At(x, top - 1));
            for (int y = top; y < bottom; ++y)
                framed = framed && greenShade(left - 1, y) && greenShade(right, y);
            if (framed)
                return ::testing::AssertionSuccess();
        }
    return ::testing::AssertionFailure()
           << "no black 22 x 10 rectangle framed in shades of green on the button";
}

TEST_F(MeterWindow, ButtonShowsTheCloseIcon) {
    ASSERT_TRUE(Show());
    // As the window first painted itself: the left panel beneath the button
    // must not have painted over it.
    ASSERT_TRUE(PaintedByItself(ui, meter));
    EXPECT_TRUE(ShowsCloseIcon(ClientImage(meter))) << "first paint";
    EXPECT_TRUE(ShowsCloseIcon(Face())) << "full repaint";
    // Uncovered again, as when another window moved off it: the loop paints
    // the controls in its own order, and the panel beneath must not win.
    for (int exposure = 0; exposure < 3; ++exposure) {
        ui.Run([&] {
            RedrawWindow(meter, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        });
        ASSERT_TRUE(PaintedByItself(ui, meter));
        EXPECT_TRUE(ShowsCloseIcon(ClientImage(meter))) << "exposure " << exposure;
    }
}

// --- interaction by posted messages ----------------------------------------------

// A right press on the face or on any of its controls switches the scheme;
// every switch shows all segments unlit, and the next level lights from 1.
TEST_F(MeterWindow, RightPressSwitchesSchemeAndASecondSwitchesBack) {
    ASSERT_TRUE(Show());
    plugin.Update(5);
    const HWND button = GetDlgItem(meter, kImageButtonId);
    struct Press {
        HWND target;
        Scheme after;
    };
    const Press kPresses[] = {{meter, Scheme::Yellow},  {meter, Scheme::Green},
                              {button, Scheme::Yellow}, {meter, Scheme::Green},
                              {meter, Scheme::Yellow},  {button, Scheme::Green}};
    for (const Press& press : kPresses) {
        SCOPED_TRACE(std::string("press on the ") + (press.target == meter ? "face" : "button") +
                     ", now " + SchemeName(press.after));
        PostRightClick(press.target);
        ExpectSegments(Face(), press.after, 0);
        plugin.Update(3);
        ExpectSegments(Face(), press.after, 3);
    }
    EXPECT_TRUE(LoopRuns());
}

// A close request ends the loop at once, whether posted or sent from another
// thread (then it ends with the next message the thread retrieves); the
// window stays where it is, with its controls.
TEST_F(MeterWindow, CloseRequestEndsTheLoopAndTheWindowStays) {
    for (bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "sent" : "posted");
        ASSERT_TRUE(Show(120, 40));
        plugin.Update(4);
        if (sent)
            EXPECT_EQ(SendMessageA(meter, WM_CLOSE, 0, 0), 0);
        else
            PostMessageA(meter, WM_CLOSE, 0, 0);
        ASSERT_TRUE(ui.Flush());
        ASSERT_TRUE(ui.WaitShowReturned(0)) << "the loop still runs";
        EXPECT_EQ(ui.ShowResult(), 0);
        EXPECT_TRUE(IsWindowVisible(meter));
        EXPECT_EQ(FindMeterWindowOf(ui.ThreadId()), meter);
        EXPECT_EQ(WindowRect().left, 120);
        // Levels still reach the window after its loop has ended.
        plugin.Update(6);
        ExpectSegments(Face(), Scheme::Green, 6);
    }
}

// Host code that destroys the meter window under the running loop leaves
// the loop nothing to serve: the call returns instead of waiting for ever,
// and a later call opens a new meter.
TEST_F(MeterWindow, WindowDestroyedUnderTheLoopEndsIt) {
    ASSERT_TRUE(Show());
    ui.Run([&] { DestroyWindow(meter); });
    ASSERT_TRUE(ui.WaitShowReturned()) << "the loop waits for a window that is gone";
    EXPECT_EQ(ui.ShowResult(), 0);
    EXPECT_FALSE(IsWindow(meter));
    ASSERT_TRUE(Show());
    EXPECT_TRUE(LoopRuns());
    EndLoop();
}

// A quit request for the thread ends the loop, and the thread's own loop
// still receives it afterwards, with its exit code.
TEST_F(MeterWindow, QuitRequestEndsTheLoopAndReachesTheHostsLoop) {
    ASSERT_TRUE(Show());
    ASSERT_EQ(ui.QuitMessagesSeen(), 0);
    PostThreadMessageA(ui.ThreadId(), WM_QUIT, 42, 0);
    ASSERT_TRUE(ui.WaitShowReturned()) << "the loop did not end";
    EXPECT_EQ(ui.ShowResult(), 0);
    ASSERT_TRUE(Eventually([&] { return ui.QuitMessagesSeen() == 1; }))
        << "the host's loop never saw the quit request";
    EXPECT_EQ(ui.QuitExitCode(), 42u) << "the quit seen was the one posted again";
}

// Tab gives the image button the focus, and its space-bar click ends the
// loop like a mouse click (Shift+Tab needs a real Shift: see below).
TEST_F(MeterWindow, TabThenSpaceEndsTheLoopByPostedKeys) {
    ASSERT_TRUE(Show());
    const HWND button = GetDlgItem(meter, kImageButtonId);
    ui.Run([&] { SetActiveWindow(meter); });
    PostMessageA(meter, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageA(meter, WM_KEYUP, VK_TAB, 0xC00F0001);
    ASSERT_TRUE(ui.Flush());
    HWND focus = nullptr;
    ui.Run([&] { focus = GetFocus(); });
    ASSERT_EQ(focus, button);
    EXPECT_TRUE(LoopRuns()) << "moving the focus ends nothing";
    PostMessageA(button, WM_KEYDOWN, VK_SPACE, 0x00390001);
    PostMessageA(button, WM_KEYUP, VK_SPACE, 0xC0390001);
    ASSERT_TRUE(ui.Flush());
    EXPECT_TRUE(ui.WaitShowReturned(0)) << "the button's click did not end the loop";
    EXPECT_EQ(ui.ShowResult(), 0);
    EXPECT_TRUE(IsWindowVisible(meter));
}

// A window of the host on the meter's thread that ignores close requests.
LRESULT CALLBACK OtherHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Presses and close requests for the host's other windows on the thread are
// theirs: the meter neither moves, nor switches, nor ends.
TEST_F(MeterWindow, PressesAndCloseForOtherWindowsOfTheThreadChangeNothing) {
    ASSERT_TRUE(Show(200, 100));
    HWND other = nullptr;
    ui.Run([&] {
        WNDCLASSA otherClass{};
        otherClass.lpfnWndProc = OtherHostProc;
        otherClass.hInstance = GetModuleHandleA(nullptr);
        otherClass.lpszClassName = "OtherHostWindow";
        RegisterClassA(&otherClass);
        other = CreateWindowExA(0, "OtherHostWindow", "other", WS_POPUP | WS_VISIBLE, 900, 700, 60,
                                60, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    });
    ASSERT_NE(other, nullptr);
    plugin.Update(3);
    const RECT before = WindowRect();
    struct Message {
        UINT message;
        WPARAM wParam;
    };
    constexpr Message kMessages[] = {{WM_RBUTTONDOWN, MK_RBUTTON},
                                     {WM_RBUTTONUP, 0},
                                     {WM_LBUTTONDOWN, MK_LBUTTON},
                                     {WM_LBUTTONUP, 0},
                                     {WM_CLOSE, 0}};
    for (HWND target : {ui.HostWindow(), other}) {
        for (const Message& m : kMessages) {
            if (target == ui.HostWindow() && m.message == WM_CLOSE)
                continue; // the host's own window closes itself on it
            SCOPED_TRACE("message " + std::to_string(m.message) + " for the " +
                         (target == other ? "visible window" : "host window"));
            PostMessageA(target, m.message, m.wParam, MAKELPARAM(10, 10));
            ASSERT_TRUE(ui.Flush());
            EXPECT_TRUE(LoopRuns());
            EXPECT_FALSE(InMoveLoop(ui.ThreadId()));
        }
    }
    EXPECT_TRUE(IsWindow(other));
    ExpectSegments(Face(), Scheme::Green, 3);
    const RECT after = WindowRect();
    EXPECT_TRUE(EqualRect(&before, &after)) << "the meter moved";
    ui.Run([&] { DestroyWindow(other); });
}

// Everything else the loop retrieves for the meter changes nothing:
// releases, moves, double-clicks, keys, size events, menu commands and
// commands of controls other than the image button.
TEST_F(MeterWindow, OtherMessagesForTheMeterChangeNothing) {
    ASSERT_TRUE(Show(200, 100));
    plugin.Update(3);
    const RECT before = WindowRect();
    const auto scale = reinterpret_cast<LPARAM>(GetDlgItem(meter, 3));
    const LPARAM face = MAKELPARAM(300, 60);
    struct Message {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const Message kMessages[] = {
        {"left release", WM_LBUTTONUP, 0, face},
        {"right release", WM_RBUTTONUP, 0, face},
        {"mouse move", WM_MOUSEMOVE, MK_LBUTTON, face},
        {"left double-click", WM_LBUTTONDBLCLK, MK_LBUTTON, face},
        {"right double-click", WM_RBUTTONDBLCLK, MK_RBUTTON, face},
        {"key", WM_KEYDOWN, 'A', 0x001E0001},
        {"size", WM_SIZE, SIZE_RESTORED, MAKELPARAM(kClientWidth, kClientHeight)},
        {"menu command 19", WM_COMMAND, kImageButtonId, 0},
        {"command of the dB scale", WM_COMMAND, MAKEWPARAM(3, STN_CLICKED), scale},
    };
    for (const Message& m : kMessages) {
        SCOPED_TRACE(m.what);
        PostMessageA(meter, m.message, m.wParam, m.lParam);
        ASSERT_TRUE(ui.Flush());
        ASSERT_TRUE(ui.Flush()) << "a size event is reported one message later";
        EXPECT_TRUE(LoopRuns());
        EXPECT_FALSE(InMoveLoop(ui.ThreadId()));
    }
    ExpectSegments(Face(), Scheme::Green, 3);
    const RECT after = WindowRect();
    EXPECT_TRUE(EqualRect(&before, &after)) << "the meter moved";
}

// A left press whose button is already up again starts no move: a window
// manager handed that move would never see the release and glue the meter to
// the pointer (the desktop tests show it with real clicks).
TEST_F(MeterWindow, LeftPressWithTheButtonAlreadyUpStartsNoMove) {
    ASSERT_TRUE(Show(200, 100));
    ASSERT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
    const RECT before = WindowRect();
    PostMessageA(meter, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 60));
    ASSERT_TRUE(ui.Flush());
    EXPECT_FALSE(InMoveLoop(ui.ThreadId())) << "a move began";
    EXPECT_TRUE(LoopRuns());
    const RECT after = WindowRect();
    EXPECT_TRUE(EqualRect(&before, &after)) << "the meter moved";
}

// --- later calls, earlier updates, shutdown ----------------------------------------

// A later call, on the same thread or another, replaces the window. The
// scheme carries over, yet the new window starts green and unlit, and its
// first level lights exactly that many segments in the scheme in force.
TEST_F(MeterWindow, LaterCallReplacesTheWindowAndKeepsTheScheme) {
    ASSERT_TRUE(Show());
    PostRightClick(meter); // yellow from now on
    plugin.Update(6);
    EndLoop();
    for (int level : {1, 4, 7}) {
        SCOPED_TRACE("first level " + std::to_string(level));
        const HWND old = meter;
        const auto oldBrush = reinterpret_cast<HGDIOBJ>(GetClassLongPtrA(old, GCLP_HBRBACKGROUND));
        ASSERT_TRUE(Show());
        EXPECT_NE(meter, old);
        EXPECT_FALSE(IsWindow(old)) << "the old window is gone";
        EXPECT_EQ(GetObjectType(oldBrush), 0u) << "the old window's brush is left over";
        ExpectAllUnlitGreen(Face());
        plugin.Update(level);
        ExpectSegments(Face(), Scheme::Yellow, level);
        EndLoop();
    }
    HostUiThread second;
    const HWND old = meter;
    const HWND replacement = ShowMeter(second, plugin, 10, 10);
    ASSERT_NE(replacement, nullptr) << "the call on another thread made no window";
    EXPECT_FALSE(IsWindow(old));
    plugin.Update(2);
    ExpectSegments(PaintedFace(second, replacement), Scheme::Yellow, 2);
    EXPECT_TRUE(DismissMeter(second, replacement));
}

// Levels delivered before any window existed leave no dark hole: the first
// level after the window opens lights from segment 1.
TEST_F(MeterWindow, UpdatesBeforeTheFirstWindowLeaveNoDarkHole) {
    struct Case {
        int before, after;
    };
    constexpr Case kCases[] = {{5, 3}, {6, 7}, {7, 1}, {2, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.before) + " before the window, " + std::to_string(c.after) +
                     " after");
        {
            HostUiThread host;
            plugin.Update(c.before);
            const HWND window = ShowMeter(host, plugin);
            ASSERT_NE(window, nullptr);
            ExpectAllUnlitGreen(PaintedFace(host, window));
            plugin.Update(c.after);
            ExpectSegments(PaintedFace(host, window), Scheme::Green, c.after);
        }
        // The thread took its window along; a fresh load has no level yet.
        plugin.Reload();
        ASSERT_EQ(plugin.Init(), 1);
    }
}

// CloseQLXDLL deletes the window's black brush once and leaves the class a
// stock one, so the face still paints black, also after a second
// CloseQLXDLL and in a window opened after it.
TEST_F(MeterWindow, CloseKeepsTheBackgroundBlackAndReleasesTheBrushOnce) {
    const HGDIOBJ stockBlack = GetStockObject(BLACK_BRUSH);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first window" : "window opened after CloseQLXDLL");
        ASSERT_TRUE(Show());
        const auto brush = reinterpret_cast<HGDIOBJ>(GetClassLongPtrA(meter, GCLP_HBRBACKGROUND));
        ASSERT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
        EXPECT_NE(brush, stockBlack) << "every window gets a brush of its own";
        LOGBRUSH made{};
        GetObjectA(brush, sizeof made, &made);
        EXPECT_EQ(made.lbStyle, static_cast<UINT>(BS_SOLID));
        EXPECT_EQ(made.lbColor, kBlack);
        for (int close = 1; close <= 2; ++close) {
            EXPECT_EQ(plugin.Call().CloseQLXDLL(), 1);
            EXPECT_EQ(GetObjectType(brush), 0u) << "CloseQLXDLL " << close << " left the brush";
            EXPECT_EQ(reinterpret_cast<HGDIOBJ>(GetClassLongPtrA(meter, GCLP_HBRBACKGROUND)),
                      stockBlack);
            ExpectBlackWhereNoControlLies(Face());
        }
        EndLoop();
    }
}

// Only one loop runs at a time: a call from another thread, or from host
// code the loop dispatched, returns 0 at once and leaves the meter alone.
TEST_F(MeterWindow, CallWhileTheLoopRunsReturnsAtOnce) {
    ASSERT_TRUE(Show(150, 60));
    plugin.Update(2);
    {
        HostUiThread other;
        const HWND none = ShowMeter(other, plugin, 400, 400);
        ASSERT_TRUE(other.WaitShowReturned(0)) << "the second call runs a loop";
        EXPECT_EQ(other.ShowResult(), 0);
        EXPECT_EQ(none, nullptr);
    }
    LONG reentrant = -1;
    ui.Run([&] { reentrant = plugin.Call().ShowDLLQLXWindow(400, 400); });
    EXPECT_EQ(reentrant, 0);
    EXPECT_EQ(FindMeterWindowOf(ui.ThreadId()), meter);
    EXPECT_TRUE(IsWindowVisible(meter));
    EXPECT_EQ(WindowRect().left, 150);
    EXPECT_TRUE(LoopRuns());
    ExpectSegments(Face(), Scheme::Green, 2);
    plugin.Update(5);
    ExpectSegments(Face(), Scheme::Green, 5);
}

// Refuses to create the meter's window class instances on the hooked thread.
LRESULT CALLBACK RefuseMeterWindow(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam);
        const char* name = create->lpcs->lpszClass;
        if (HIWORD(reinterpret_cast<UINT_PTR>(name)) && lstrcmpA(name, kMeterClass) == 0)
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// When the window can't be made the call returns 0 with no loop, and a later
// call makes the meter as usual.
TEST_F(MeterWindow, CallWhoseWindowCantBeMadeReturnsAndALaterOneWorks) {
    HHOOK hook = nullptr;
    ui.Run([&] { hook = SetWindowsHookExA(WH_CBT, RefuseMeterWindow, nullptr, ui.ThreadId()); });
    ASSERT_NE(hook, nullptr);
    plugin.Update(4);
    EXPECT_EQ(ShowMeter(ui, plugin), nullptr);
    EXPECT_TRUE(ui.WaitShowReturned(0)) << "a loop runs without a window";
    EXPECT_EQ(ui.ShowResult(), 0);
    ui.Run([&] { UnhookWindowsHookEx(hook); });

    ASSERT_TRUE(Show());
    EXPECT_TRUE(LoopRuns());
    ExpectBlackWhereNoControlLies(Face());
    plugin.Update(2);
    ExpectSegments(Face(), Scheme::Green, 2);
}

// A second InitQLXDLL with the window open releases the old images; every
// control must show one of the new ones, with the same face as before.
TEST_F(MeterWindow, SecondInitWhileOpenLeavesEveryControlShowingALiveImage) {
    ASSERT_TRUE(Show());
    PostRightClick(meter);
    plugin.Update(4);
    HANDLE before[kControlCount] = {};
    for (int id = 0; id < kImageButtonId; ++id)
        before[id] = ShownBitmap(meter, id);

    ASSERT_EQ(plugin.Init(), 1);
    int released = 0;
    for (int id = 0; id < kImageButtonId; ++id) {
        const HBITMAP shown = ShownBitmap(meter, id);
        EXPECT_EQ(GetObjectType(shown), static_cast<DWORD>(OBJ_BITMAP)) << "control " << id;
        if (shown != before[id] && GetObjectType(before[id]) == 0)
            ++released;
    }
    EXPECT_EQ(released, kImageButtonId) << "the old images were not all released";
    const auto icon = reinterpret_cast<HICON>(
        SendMessageA(GetDlgItem(meter, kImageButtonId), BM_GETIMAGE, IMAGE_ICON, 0));
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info)) << "the button shows a released icon";
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    // As the window repainted itself after the change, then from scratch.
    ASSERT_TRUE(PaintedByItself(ui, meter));
    const ClientImage repainted(meter);
    ExpectSegments(repainted, Scheme::Yellow, 4);
    EXPECT_TRUE(ShowsCloseIcon(repainted)) << "the panel painted over the button";
    const ClientImage face = Face();
    ExpectBlackWhereNoControlLies(face);
    ExpectPanelsAndScalesShowTheirBitmaps(ui, meter, face);
    ExpectSegments(face, Scheme::Yellow, 4);
    EXPECT_TRUE(ShowsCloseIcon(face));
    plugin.Update(6);
    ExpectSegments(Face(), Scheme::Yellow, 6);
}

// --- interaction by real input ----------------------------------------------------
//
// Input through the system's input queue, as the user's mouse and keyboard
// make it: the system, not the test, decides which window receives it.

// Away from where other test programs open their meters.
constexpr LONG kInFrontX = 600;
constexpr LONG kInFrontY = 500;

class MeterUnderRealInput : public MeterWindow {
  protected:
    // Shows the meter above every other window and makes it the foreground
    // window, so that the system hands it the mouse and the keyboard.
    HWND ShowInFront() {
        if (!Show(kInFrontX, kInFrontY))
            return nullptr;
        BringToFront(ui, meter);
        return meter;
    }

    // A real left drag from `from` by (dx, dy) that leaves the window moved
    // by exactly that much and the meter's loop running.
    void DragBy(POINT from, int dx, int dy) {
        ASSERT_TRUE(RealDrag(ui, meter, from, dx, dy));
        EXPECT_TRUE(LoopRuns());
    }

    void TearDown() override { ReleaseHeldInput(); }
};

TEST_F(MeterUnderRealInput, RightClicksSwitchTheSchemeAndADoubleClickSwitchesTwice) {
    ASSERT_TRUE(ShowInFront());
    const POINT face = ScreenPoint(300, 60);
    ASSERT_TRUE(WindowIsUnder(meter, face));
    ASSERT_TRUE(MouseTo(face));
    SetImageCounter counter(meter);
    constexpr int kSwitch = 2 * kSegmentsPerRow; // a switch darkens both rows once
    SendMouse(MOUSEEVENTF_RIGHTDOWN);
    SendMouse(MOUSEEVENTF_RIGHTUP);
    ASSERT_TRUE(Eventually([&] { return counter.Total() >= kSwitch; }));
    EXPECT_EQ(FirstSegmentImageColour(), SegmentColour(Scheme::Yellow, 1, false));
    // The class takes no double-clicks: a double-click is two presses.
    counter.Reset();
    for (int click = 0; click < 2; ++click) {
        SendMouse(MOUSEEVENTF_RIGHTDOWN);
        SendMouse(MOUSEEVENTF_RIGHTUP);
    }
    ASSERT_TRUE(Eventually([&] { return counter.Total() >= 2 * kSwitch; }));
    EXPECT_EQ(counter.Total(), 2 * kSwitch);
    EXPECT_EQ(FirstSegmentImageColour(), SegmentColour(Scheme::Yellow, 1, false));
    ExpectSegments(Face(), Scheme::Yellow, 0);
    EXPECT_TRUE(LoopRuns());
}

// The press goes to the button and starts no move, so its click arrives.
TEST_F(MeterUnderRealInput, ClickOnTheButtonEndsTheLoopAndTheWindowStays) {
    ASSERT_TRUE(ShowInFront());
    const RECT before = WindowRect();
    const ControlRect& button = kLayout[kImageButtonId];
    const POINT centre = ScreenPoint(button.x + button.width / 2, button.y + button.height / 2);
    ASSERT_TRUE(RealClick(meter, centre));
    ASSERT_TRUE(ui.WaitShowReturned()) << "the click did not end the loop";
    EXPECT_EQ(ui.ShowResult(), 0);
    EXPECT_TRUE(IsWindowVisible(meter));
    const RECT after = WindowRect();
    EXPECT_TRUE(EqualRect(&before, &after)) << "the press on the button moved the window";
}

// A left drag from anywhere on the face but the button, control or black
// background, moves the whole window, which keeps its place afterwards.
TEST_F(MeterUnderRealInput, LeftDragMovesTheWindowAndItStaysMoved) {
    ASSERT_TRUE(ShowInFront());
    struct Drag {
        const char* from;
        int x, y;
        int dx, dy;
    };
    constexpr Drag kDrags[] = {
        {"the dB scale", 300, 60, 40, 25},      {"a segment", 250, 38, -30, 15},
        {"uncovered row 98", 200, 98, 25, -35}, {"a gap between segments", 155, 94, -20, 8},
        {"the right panel", 500, 100, -35, -5}, {"the left panel", 70, 110, 0, 30},
    };
    for (const Drag& drag : kDrags) {
        SCOPED_TRACE(std::string("drag from ") + drag.from);
        ASSERT_NO_FATAL_FAILURE(DragBy(ScreenPoint(drag.x, drag.y), drag.dx, drag.dy));
    }
    const RECT moved = WindowRect();
    EndLoop();
    const RECT afterLoop = WindowRect();
    EXPECT_TRUE(EqualRect(&moved, &afterLoop));
    EXPECT_NE(moved.left, kInFrontX);
}

// With the buttons swapped a drag still moves the meter. Wine, unlike
// Windows, keeps delivering the mouse's left button as the left of the
// messages (and of the asynchronous state) under the swap.
TEST_F(MeterUnderRealInput, DragMovesTheMeterWithTheButtonsSwapped) {
    ASSERT_TRUE(ShowInFront());
    struct SwapForThisTest {
        SwapForThisTest() { SwapMouseButton(TRUE); }
        ~SwapForThisTest() { SwapMouseButton(FALSE); }
    } swapped;
    ASSERT_TRUE(GetSystemMetrics(SM_SWAPBUTTON));
    ASSERT_NO_FATAL_FAILURE(DragBy(ScreenPoint(300, 60), 45, 30));
}

// Tab or Shift+Tab from the keyboard gives the button the focus; the space
// bar clicks it, which ends the loop.
TEST_F(MeterUnderRealInput, TabThenSpaceEndsTheLoop) {
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "Shift+Tab" : "Tab");
        ASSERT_TRUE(ShowInFront());
        ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == meter; }))
            << "the meter is not the foreground window";
        if (shift)
            SendKey(VK_SHIFT, false);
        TapKey(VK_TAB);
        if (shift)
            SendKey(VK_SHIFT, true);
        const HWND button = GetDlgItem(meter, kImageButtonId);
        ASSERT_TRUE(Eventually([&] { return FocusOf(ui.ThreadId()) == button; }))
            << "the button did not get the focus";
        EXPECT_TRUE(LoopRuns());
        TapKey(VK_SPACE);
        ASSERT_TRUE(ui.WaitShowReturned()) << "the space bar did not end the loop";
        EXPECT_EQ(ui.ShowResult(), 0);
        EXPECT_TRUE(IsWindowVisible(meter));
    }
}

} // namespace
