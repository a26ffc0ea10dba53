// The meter on a desktop as a user has it: a window manager (openbox), a Wine
// prefix with Wine's default window management, and the mouse as real X
// events. Wine hands a caption move of a managed window to the window
// manager, which follows the X pointer and the X buttons only, so these cases
// show what the SendInput tests of the window suite cannot.
//
// ./vu test runs this program on a display of its own with openbox on it;
// nothing else opens windows there.
#include "support/host_ui_thread.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/real_input.h"
#include "support/window_probe.h"
#include "support/x_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Left presses and releases the meter's thread retrieves, with their times,
// seen by a message hook on that thread: proof that a click reached the meter
// and how quick it was.
struct LeftButtonLog {
    std::atomic<int> presses{0}, releases{0};
    std::atomic<LONG> pressTime{0}, releaseTime{0};
};
LeftButtonLog leftButtons;

LRESULT CALLBACK LogLeftButtons(int code, WPARAM removal, LPARAM message) {
    const MSG& m = *reinterpret_cast<const MSG*>(message);
    if (code == HC_ACTION && removal == PM_REMOVE) {
        if (m.message == WM_LBUTTONDOWN) {
            leftButtons.pressTime = m.time;
            ++leftButtons.presses;
        } else if (m.message == WM_LBUTTONUP) {
            leftButtons.releaseTime = m.time;
            ++leftButtons.releases;
        }
    }
    return CallNextHookEx(nullptr, code, removal, message);
}

constexpr LONG kShowX = 200;
constexpr LONG kShowY = 150;
constexpr POINT kOnTheScale{300, 60};  // client point on the dB scale, away from the button
constexpr POINT kOnTheButton{28, 104}; // client centre of the image button
constexpr int kLeft = 1, kRight = 3;   // X button numbers
// A meter the window manager moves follows the pointer within a few
// milliseconds; this long without moving means it stays.
constexpr DWORD kFollowMs = 400;

class MeterOnDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(plugin.Init(), 1);
        meter = ShowMeter(ui, plugin, kShowX, kShowY);
        ASSERT_TRUE(meter);
        // The window manager maps the window when it takes it on.
        ASSERT_TRUE(Eventually([&] {
            const POINT face = Screen(kOnTheScale);
            return GetAncestor(WindowFromPoint(face), GA_ROOT) == meter;
        })) << "the meter is not on the screen under the scale's point";
    }

    void TearDown() override {
        // A move the window manager still runs would take the next test's
        // pointer: Escape ends it where it began, and no button stays held.
        XdoTool("mouseup 1 key Escape");
        if (meter && LoopRuns())
            DismissMeter(ui, meter);
    }

    bool LoopRuns() { return !ui.WaitShowReturned(0); }

    // The window comes to `expected` within the polling bound.
    bool ComesTo(const RECT& expected) {
        return Eventually([&] {
            const RECT now = WindowRect();
            return EqualRect(&now, &expected) != FALSE;
        });
    }

    RECT WindowRect() const {
        RECT rect{};
        GetWindowRect(meter, &rect);
        return rect;
    }

    POINT Screen(POINT client) const {
        ClientToScreen(meter, &client);
        return client;
    }

    // The window keeps its place, as Wine and the X server (what the user
    // sees) have it, for kFollowMs while the pointer goes elsewhere: nothing
    // glued it to the pointer.
    ::testing::AssertionResult StaysAt(const RECT& expected, POINT pointerAway) {
        char move[64];
        std::snprintf(move, sizeof move, "mousemove %ld %ld", pointerAway.x, pointerAway.y);
        if (!XdoTool(move))
            return ::testing::AssertionFailure() << "xdotool could not move the pointer";
        const POINT place{expected.left, expected.top};
        POINT seen = place;
        bool unread = false;
        const bool moved = Eventually(
            [&] {
                const RECT now = WindowRect();
                seen = {now.left, now.top};
                if (!EqualRect(&now, &expected))
                    return true;
                unread = !XWindowOrigin(meter, &seen);
                return unread || seen.x != place.x || seen.y != place.y;
            },
            kFollowMs);
        if (unread)
            return ::testing::AssertionFailure() << "the X server's place of the meter is unknown";
        if (!moved)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the meter moved from (" << place.x << ", " << place.y << ") to (" << seen.x
               << ", " << seen.y << ") with no button held";
    }

    bool FaceShows(Scheme scheme) {
        bool shows = false;
        ui.Run([&] { shows = FaceShowsLevel(meter, 0, scheme); });
        return shows;
    }

    LoadedPlugin plugin;
    HostUiThread ui;
    HWND meter = nullptr;
};

// A tap's release comes before the window manager could have seen the press:
// a move started for it would never end.
TEST_F(MeterOnDesktop, QuickClicksOnTheFaceLeaveTheMeterWhereItWas) {
    constexpr int kClicks = 20;
    constexpr LONG kQuickMs = 1;
    // xdotool, busy machine or not, mostly makes its press and release within
    // a millisecond; a click it made slower, or that never reached the meter,
    // is the fixture's failure, not the meter's: that click is made again.
    constexpr int kTriesPerClick = 5;
    const RECT before = WindowRect();
    const POINT face = Screen(kOnTheScale);
    leftButtons.presses = leftButtons.releases = 0;
    HHOOK hook = nullptr;
    ui.Run(
        [&] { hook = SetWindowsHookExA(WH_GETMESSAGE, LogLeftButtons, nullptr, ui.ThreadId()); });
    ASSERT_TRUE(hook);
    int slowClicks = 0;
    for (int click = 1; click <= kClicks; ++click) {
        SCOPED_TRACE("quick click " + std::to_string(click));
        bool quick = false;
        for (int tries = 0; !quick && tries < kTriesPerClick; ++tries) {
            ASSERT_TRUE(XPointerTo(face));
            const int presses = leftButtons.presses, releases = leftButtons.releases;
            ASSERT_TRUE(XQuickClick(kLeft));
            const bool arrived = Eventually(
                [&] { return leftButtons.presses > presses && leftButtons.releases > releases; });
            quick = arrived && leftButtons.releaseTime - leftButtons.pressTime <= kQuickMs;
            if (quick)
                break;
            // A slow click may have handed the window manager a move: Escape
            // ends it where it began, and the next try starts from there.
            ++slowClicks;
            ASSERT_TRUE(XdoTool("mouseup 1 key Escape"));
            ASSERT_TRUE(ComesTo(before)) << "after a slow click the meter stays at ("
                                         << WindowRect().left << ", " << WindowRect().top << ")";
        }
        ASSERT_TRUE(quick) << "xdotool made no quick click that reached the meter in "
                           << kTriesPerClick << " tries (press to release "
                           << leftButtons.releaseTime - leftButtons.pressTime << " ms, "
                           << leftButtons.presses << " presses and " << leftButtons.releases
                           << " releases seen)";
        ASSERT_TRUE(StaysAt(before, {face.x + 60, face.y + 45}));
        ASSERT_TRUE(LoopRuns());
    }
    if (slowClicks)
        std::printf("%d of the clicks were not quick or never arrived and were made again\n",
                    slowClicks);
    ui.Run([&] { UnhookWindowsHookEx(hook); });
}

TEST_F(MeterOnDesktop, DragMovesTheMeterByThePointersWayAndItStaysThere) {
    constexpr LONG kDx = 150, kDy = 120;
    constexpr int kSteps = 6;
    RECT expected = WindowRect();
    OffsetRect(&expected, kDx, kDy);
    const POINT from = Screen(kOnTheScale);
    ASSERT_TRUE(XPointerTo(from));
    // A user's drag: the button held a moment before the pointer moves.
    ASSERT_TRUE(XdoTool("mousedown 1 sleep 0.1"));
    for (int step = 1; step <= kSteps; ++step) {
        char move[64];
        std::snprintf(move, sizeof move, "mousemove %ld %ld sleep 0.02",
                      from.x + kDx * step / kSteps, from.y + kDy * step / kSteps);
        ASSERT_TRUE(XdoTool(move));
    }
    ASSERT_TRUE(XdoTool("mouseup 1"));
    ASSERT_TRUE(ComesTo(expected))
        << "the meter is at (" << WindowRect().left << ", " << WindowRect().top << ")";
    EXPECT_TRUE(StaysAt(expected, {from.x - 100, from.y - 80}));
    EXPECT_TRUE(LoopRuns());
}

TEST_F(MeterOnDesktop, RightClickSwitchesTheColoursAndASecondSwitchesThemBack) {
    const RECT before = WindowRect();
    ASSERT_TRUE(XPointerTo(Screen(kOnTheScale)));
    ASSERT_TRUE(FaceShows(Scheme::Green));
    ASSERT_TRUE(XQuickClick(kRight));
    EXPECT_TRUE(Eventually([&] { return FaceShows(Scheme::Yellow); })) << "no switch to yellow";
    ASSERT_TRUE(XQuickClick(kRight));
    EXPECT_TRUE(Eventually([&] { return FaceShows(Scheme::Green); })) << "no switch back";
    const RECT after = WindowRect();
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_TRUE(LoopRuns());
}

TEST_F(MeterOnDesktop, ClickOnTheImageButtonEndsTheCall) {
    const RECT before = WindowRect();
    const POINT button = Screen(kOnTheButton);
    ASSERT_EQ(GetAncestor(WindowFromPoint(button), GA_ROOT), meter);
    ASSERT_TRUE(XPointerTo(button));
    ASSERT_TRUE(XdoTool("click 1"));
    ASSERT_TRUE(ui.WaitShowReturned()) << "the click did not end ShowDLLQLXWindow";
    EXPECT_EQ(ui.ShowResult(), 0);
    EXPECT_TRUE(IsWindowVisible(meter));
    const RECT after = WindowRect();
    EXPECT_TRUE(EqualRect(&before, &after)) << "the press on the button moved the meter";
}

} // namespace
