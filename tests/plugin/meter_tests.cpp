// The segment meter as a host drives it: this test's thread is the host's
// level thread, the meter's loop runs on a host UI thread, and after every
// step the test reads what the segment controls show and which of them
// received an image change, in which order.
#include "support/host_ui_thread.h"
#include "support/meter_face.h"
#include "support/meter_on_host.h"
#include "support/plugin_fixture.h"
#include "support/window_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <iterator>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A picture is one letter per segment, left to right: lower case unlit, upper
// case lit; g green, y yellow, r red (the top segment in both schemes).
struct Shade {
    char letter;
    COLORREF colour;
};
constexpr Shade kShades[] = {
    {'g', kGreenShades.unlit},    {'G', kGreenShades.lit},    {'r', kTopSegmentShades.unlit},
    {'R', kTopSegmentShades.lit}, {'y', kYellowShades.unlit}, {'Y', kYellowShades.lit},
};
constexpr char kUnknownShade = '?';
constexpr char kRowsDiffer = '|';

char LetterOf(COLORREF colour) {
    for (const Shade& shade : kShades)
        if (shade.colour == colour)
            return shade.letter;
    return kUnknownShade;
}

// What a correct meter shows at `level` in one scheme.
std::string PictureAt(int level, bool yellow) {
    std::string picture;
    for (int segment = 1; segment <= kSegmentsPerRow; ++segment) {
        const bool lit = segment <= level;
        const char unlit = segment == kSegmentsPerRow ? 'r' : (yellow ? 'y' : 'g');
        picture += lit ? static_cast<char>(unlit - 'a' + 'A') : unlit;
    }
    return picture;
}

// What the seven segments show, read on the window's thread: a bitmap can be
// selected into one device context at a time, and the controls select theirs
// whenever they paint. A segment whose two rows show different images reads
// as '|'.
std::string ShownPicture(HostUiThread& ui, HWND meter) {
    std::string picture;
    ui.Run([&] {
        for (int segment = 1; segment <= kSegmentsPerRow; ++segment) {
            const HBITMAP top = ShownBitmap(meter, TopRowControl(segment));
            const HBITMAP bottom = ShownBitmap(meter, BottomRowControl(segment));
            picture += top == bottom ? LetterOf(BitmapColour(top)) : kRowsDiffer;
        }
    });
    return picture;
}

// The control IDs the rules write for segments given as digits, in that
// order: each segment's top row control, then its bottom row control.
std::vector<int> IdsOfSegments(const char* segments) {
    std::vector<int> ids;
    for (const char* digit = segments; *digit; ++digit) {
        ids.push_back(TopRowControl(*digit - '0'));
        ids.push_back(BottomRowControl(*digit - '0'));
    }
    return ids;
}

std::vector<int> WrittenIds(const SetImageCounter& counter) {
    std::vector<int> ids;
    for (int i = 0; i < counter.OrderLength(); ++i)
        ids.push_back(counter.OrderAt(i));
    return ids;
}

// The controls that repainted, each as often as it did, in ID order.
std::vector<int> RepaintedIds(const SetImageCounter& counter) {
    std::vector<int> ids;
    for (int id = 0; id < kControlCount; ++id)
        ids.insert(ids.end(), counter.Repaints(id), id);
    return ids;
}

// Both rows' controls of each segment whose picture changed, in ID order:
// the only controls whose pixels change.
std::vector<int> IdsOfChangedSegments(const std::string& before, const std::string& after) {
    std::vector<int> top, bottom;
    for (int segment = 1; segment <= kSegmentsPerRow; ++segment) {
        if (before[segment - 1] != after[segment - 1]) {
            top.push_back(TopRowControl(segment));
            bottom.push_back(BottomRowControl(segment));
        }
    }
    top.insert(top.end(), bottom.begin(), bottom.end());
    return top;
}

void ExpectNothingWrittenOutsideTheSegments(const SetImageCounter& counter) {
    for (int id = 0; id < kControlCount; ++id) {
        if (id < kTopRowFirstId || id > kLastSegmentId) {
            EXPECT_EQ(counter.Count(id), 0) << "control " << id << " is no segment";
        }
    }
}

// A right press on the meter, as the loop on the window's thread sees it. The
// press is posted, and a sent call is served before posted messages, so one
// round trip may come back before the press was taken; the second can only
// be served after the loop has finished the press and waits again.
// Returns once the loop has answered the press. Code sent to the thread runs
// before any posted message is retrieved, so only a flush, which is posted
// behind the press, shows that the switch is over.
void PressRightButton(HostUiThread& ui, HWND meter) {
    PostMessageA(meter, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(200, 60));
    EXPECT_TRUE(ui.Flush()) << "the meter's loop never answered the right press";
}

// Ends the whole program when a test stops making progress: a deadlock
// between the level thread and the window's thread, or rules that run away
// with a level, must fail the suite rather than stall it.
constexpr DWORD kTestBoundMs = 60000;

class Watchdog {
  public:
    Watchdog() : done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = test ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
        thread_ = std::thread([this] {
            if (WaitForSingleObject(done_, kTestBoundMs) == WAIT_OBJECT_0)
                return;
            std::fprintf(stderr, "meter_tests: %s made no progress in %lu ms\n", name_.c_str(),
                         static_cast<unsigned long>(kTestBoundMs));
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        });
    }
    ~Watchdog() {
        SetEvent(done_);
        thread_.join();
        CloseHandle(done_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    HANDLE done_;
    std::string name_;
    std::thread thread_;
};

class MeterOnHostThread : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Loaded());
        ASSERT_EQ(plugin.Init(), 1);
        meter = ShowMeter(ui, plugin);
        ASSERT_NE(meter, nullptr);
        ASSERT_TRUE(ui.Showing());
        counter = std::make_unique<SetImageCounter>(meter);
    }

    Watchdog watchdog; // first: it outlives everything the test waits for
    LoadedPlugin plugin;
    HostUiThread ui; // declared after the plug-in: it ends before the unload
    HWND meter = nullptr;
    std::unique_ptr<SetImageCounter> counter;
};

// --- the rules, step by step -------------------------------------------------

enum class Op { Level, LevelOnWindowThread, Stop, SwitchScheme };

struct Step {
    Op op;
    LONG level;
    int writes;           // STM_SETIMAGE messages the step makes, both rows together
    const char* segments; // the segments written, in order
    const char* picture;  // what the segments show afterwards
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

Step Level(LONG level, int writes, const char* segments, const char* picture) {
    return Step{Op::Level, level, writes, segments, picture};
}
Step Here(LONG level, int writes, const char* segments, const char* picture) {
    return Step{Op::LevelOnWindowThread, level, writes, segments, picture};
}
Step Stop(const char* picture) {
    return Step{Op::Stop, 0, 14, "1234567", picture};
}
Step Switch(const char* picture) {
    return Step{Op::SwitchScheme, 0, 14, "1234567", picture};
}

const Sequence kSequences[] = {
    {"RiseFallHoldDark",
     {Level(3, 14, "4567123", "GGGgggr"), Level(5, 10, "67345", "GGGGGgr"),
      Level(2, 10, "34567", "GGggggr"), Level(2, 12, "345672", "GGggggr"),
      Level(0, 14, "1234567", "ggggggr")}},
    {"FallingStaircase",
     {Level(7, 14, "1234567", "GGGGGGR"), Level(6, 2, "7", "GGGGGGr"), Level(5, 4, "67", "GGGGGgr"),
      Level(4, 6, "567", "GGGGggr"), Level(3, 8, "4567", "GGGgggr"),
      Level(2, 10, "34567", "GGggggr"), Level(1, 12, "234567", "Ggggggr"),
      Level(0, 14, "1234567", "ggggggr")}},
    {"Holds",
     {Level(4, 14, "5671234", "GGGGggr"), Level(4, 8, "5674", "GGGGggr"),
      Level(4, 8, "5674", "GGGGggr")}},
    {"FallThenHold",
     {Level(5, 14, "6712345", "GGGGGgr"), Level(1, 12, "234567", "Ggggggr"),
      Level(1, 14, "2345671", "Ggggggr")}},
    // The top segment shows slot 7, red, in the yellow scheme too.
    {"TwoSchemeSwitches",
     {Level(3, 14, "4567123", "GGGgggr"), Level(5, 10, "67345", "GGGGGgr"), Switch("yyyyyyr"),
      Level(2, 14, "3456712", "YYyyyyr"), Level(6, 12, "723456", "YYYYYYr"),
      Level(7, 4, "67", "YYYYYYR"), Switch("ggggggr"), Level(7, 14, "1234567", "GGGGGGR"),
      Level(0, 14, "1234567", "ggggggr")}},
    {"StopDarkensInEitherScheme",
     {Level(5, 14, "6712345", "GGGGGgr"), Stop("ggggggr"), Level(2, 14, "3456712", "GGggggr"),
      Switch("yyyyyyr"), Level(6, 14, "7123456", "YYYYYYr"), Stop("yyyyyyr"),
      Level(3, 14, "4567123", "YYYyyyr")}},
    // Clamped to 0..7: a clamped level moves previousLevel only within range,
    // so the next step still writes what the rules say.
    {"OutOfRangeLevelsAreClamped",
     {Level(3, 14, "4567123", "GGGgggr"), Level(-1, 14, "1234567", "ggggggr"),
      Level(3, 14, "4567123", "GGGgggr"), Level(INT_MIN, 14, "1234567", "ggggggr"),
      Level(5, 14, "6712345", "GGGGGgr"), Level(8, 6, "567", "GGGGGGR"),
      Level(100, 2, "7", "GGGGGGR"), Level(INT_MAX, 2, "7", "GGGGGGR"), Level(6, 2, "7", "GGGGGGr"),
      Level(INT_MIN, 14, "1234567", "ggggggr"), Level(INT_MAX, 14, "1234567", "GGGGGGR")}},
    // Host code running on the window's own thread (dispatched by the loop)
    // gets the same rules, run directly.
    {"LevelsFromTheWindowsThread",
     {Here(3, 14, "4567123", "GGGgggr"), Level(5, 10, "67345", "GGGGGgr"),
      Here(2, 10, "34567", "GGggggr"), Switch("yyyyyyr"), Here(4, 14, "5671234", "YYYYyyr"),
      Here(100, 8, "4567", "YYYYYYR"), Here(0, 14, "1234567", "yyyyyyr")}},
};

class MeterSequence : public MeterOnHostThread, public ::testing::WithParamInterface<Sequence> {
  protected:
    void Apply(const Step& step) {
        switch (step.op) {
        case Op::Level:
            EXPECT_EQ(plugin.Update(step.level), 0);
            break;
        case Op::LevelOnWindowThread:
            ui.Run([&] { EXPECT_EQ(plugin.Update(step.level), 0); });
            break;
        case Op::Stop:
            EXPECT_EQ(plugin.Call().StopVisualProzess(), 1);
            break;
        case Op::SwitchScheme:
            PressRightButton(ui, meter);
            break;
        }
    }
};

// Every image message the rules send reaches its control, but only a control
// whose image changes repaints: one that is sent the image it shows already
// doesn't.
TEST_P(MeterSequence, EachStepWritesWhatTheRulesSayAndShowsItOnBothRows) {
    std::string shown = ShownPicture(ui, meter);
    ASSERT_EQ(shown, "ggggggr") << "a new window starts green and unlit";
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        ++stepNumber;
        SCOPED_TRACE(::testing::Message() << "step " << stepNumber << ", level " << step.level);
        counter->Reset();
        Apply(step);
        EXPECT_EQ(counter->Total(), step.writes);
        EXPECT_EQ(WrittenIds(*counter), IdsOfSegments(step.segments));
        EXPECT_EQ(RepaintedIds(*counter), IdsOfChangedSegments(shown, step.picture));
        shown = ShownPicture(ui, meter);
        EXPECT_EQ(shown, step.picture);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, MeterSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                             return std::string(info.param.name);
                         });

// --- what an update costs the window's thread ------------------------------------

// Counts the plug-in's own messages (the application range) that reach the
// meter window on its thread: sent from another thread, and posted and taken
// from the queue.
std::atomic<int> sentFromElsewhere;
std::atomic<int> postedAndTaken;
HWND trafficMeter;

LRESULT CALLBACK CountSent(int code, WPARAM sentByThisThread, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && !sentByThisThread && sent->hwnd == trafficMeter &&
        sent->message >= WM_USER)
        ++sentFromElsewhere;
    return CallNextHookEx(nullptr, code, sentByThisThread, lParam);
}

LRESULT CALLBACK CountPosted(int code, WPARAM removal, LPARAM lParam) {
    const auto* posted = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && removal == PM_REMOVE && posted->hwnd == trafficMeter &&
        posted->message >= WM_USER)
        ++postedAndTaken;
    return CallNextHookEx(nullptr, code, removal, lParam);
}

// A level from another thread costs one round trip to the window's thread
// and nothing queued behind it; one made on that thread costs none.
TEST_F(MeterOnHostThread, AnUpdateIsOneRoundTripFromAnotherThreadAndNoneOnItsOwn) {
    trafficMeter = meter;
    const HHOOK sentHook = SetWindowsHookExA(WH_CALLWNDPROC, CountSent, nullptr, ui.ThreadId());
    const HHOOK postedHook = SetWindowsHookExA(WH_GETMESSAGE, CountPosted, nullptr, ui.ThreadId());
    ASSERT_NE(sentHook, nullptr);
    ASSERT_NE(postedHook, nullptr);
    constexpr LONG kLevels[] = {3, 3, 5, 0, 0, 7, 6, 1, 4, 4};
    for (const bool onItsThread : {false, true}) {
        SCOPED_TRACE(onItsThread ? "on the window's thread" : "from another thread");
        sentFromElsewhere = 0;
        postedAndTaken = 0;
        counter->Reset();
        for (LONG level : kLevels) {
            if (onItsThread)
                ui.Run([&] { plugin.Update(level); });
            else
                plugin.Update(level);
        }
        ASSERT_TRUE(ui.Flush()); // what was posted has been taken by now
        EXPECT_EQ(sentFromElsewhere, onItsThread ? 0 : static_cast<int>(std::size(kLevels)));
        EXPECT_EQ(postedAndTaken, 0);
        EXPECT_EQ(ShownPicture(ui, meter), "GGGGggr");
    }
    UnhookWindowsHookEx(sentHook);
    UnhookWindowsHookEx(postedHook);
}

// --- updates around the window's lifetime ----------------------------------------

// Before InitQLXDLL there are no segments to light; before any window there
// are no controls. Neither may crash nor leave state that spoils the first
// window: it comes up whole, and its first update lights from segment 1.
TEST(MeterLifetime, UpdatesBeforeInitAndBeforeAnyWindowLeaveTheFirstWindowWhole) {
    Watchdog watchdog;
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    constexpr LONG kLevels[] = {3, 7, -1, INT_MAX, INT_MIN, 100, 0, 5};
    for (LONG level : kLevels)
        EXPECT_EQ(plugin.Update(level), 0) << "before init, level " << level;
    EXPECT_EQ(plugin.Call().StopVisualProzess(), 1);
    ASSERT_EQ(plugin.Init(), 1);
    for (LONG level : kLevels)
        EXPECT_EQ(plugin.Update(level), 0) << "before any window, level " << level;

    HostUiThread ui;
    const HWND meter = ShowMeter(ui, plugin);
    ASSERT_NE(meter, nullptr);
    ui.Run([&] {
        for (int id = 0; id <= kLastSegmentId; ++id) {
            const HWND control = GetDlgItem(meter, id);
            ASSERT_NE(control, nullptr) << "control " << id;
            RECT client{};
            GetClientRect(control, &client);
            const SIZE size = BitmapSize(ShownBitmap(meter, id));
            EXPECT_EQ(size.cx, client.right) << "control " << id << " shows its own bitmap";
            EXPECT_EQ(size.cy, client.bottom) << "control " << id << " shows its own bitmap";
        }
        EXPECT_NE(GetDlgItem(meter, kImageButtonId), nullptr);
    });
    EXPECT_EQ(ShownPicture(ui, meter), "ggggggr");

    // The last level before the window was 5; lighting only from there would
    // leave segments 1 to 4 dark.
    SetImageCounter counter(meter);
    plugin.Update(6);
    EXPECT_EQ(WrittenIds(counter), IdsOfSegments("7123456"));
    EXPECT_EQ(ShownPicture(ui, meter), "GGGGGGr");
}

// Once the loop has ended the window stays up and the host's own loop on that
// thread serves the update; once that thread has ended there is no window,
// and the update is kept for a window to come, touching nothing.
TEST_F(MeterOnHostThread, UpdatesAfterTheLoopAndAfterTheWindowsThreadHaveEnded) {
    plugin.Update(2);
    ASSERT_TRUE(DismissMeter(ui, meter));
    counter->Reset();
    EXPECT_EQ(plugin.Update(5), 0);
    EXPECT_EQ(WrittenIds(*counter), IdsOfSegments("672345"));
    EXPECT_EQ(ShownPicture(ui, meter), "GGGGGgr");

    counter.reset();
    ui.Quit();
    ASSERT_FALSE(IsWindow(meter));
    EXPECT_EQ(plugin.Update(7), 0);
    EXPECT_EQ(plugin.Update(INT_MIN), 0);
    EXPECT_EQ(plugin.Call().StopVisualProzess(), 1);
}

// --- an update racing scheme switches ------------------------------------------

// The switching side runs on the window's thread itself: a thread timer of
// the UI thread posts right presses that the meter's loop takes.
HWND pressTarget;
bool pressing; // touched only on the UI thread
std::atomic<int> pressesPosted;

void CALLBACK PostRightPress(HWND, UINT, UINT_PTR, DWORD) {
    if (!pressing)
        return;
    PostMessageA(pressTarget, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(200, 60));
    ++pressesPosted;
}

constexpr UINT kPressIntervalMs = 3;
constexpr DWORD kRoundMs = 700;
constexpr DWORD kRoundLimitMs = 5000;
constexpr int kMinPressesPerRound = 10;
constexpr unsigned kStressSeed = 20030917;
constexpr int kFinalLevels[] = {4, 7, 0};
constexpr int kStopEvery = 16; // every so many updates the host stops instead

int Clamped(int level) {
    return level < 0 ? 0 : (level > kSegmentsPerRow ? kSegmentsPerRow : level);
}

TEST_F(MeterOnHostThread, LevelsRacingSchemeSwitchesNeverDeadlockAndEndConsistent) {
    std::mt19937 random(kStressSeed);
    std::uniform_int_distribution<int> levels(-2, kSegmentsPerRow + 2);
    pressTarget = meter;
    pressesPosted = 0;
    UINT_PTR timer = 0;

    for (int finalLevel : kFinalLevels) {
        SCOPED_TRACE(::testing::Message() << "round ending at level " << finalLevel);
        counter->Reset();
        const int pressesBefore = pressesPosted;
        ui.Run([&] {
            pressing = true;
            timer = SetTimer(nullptr, 0, kPressIntervalMs, PostRightPress);
        });
        ASSERT_NE(timer, 0u);

        const DWORD start = GetTickCount();
        int updates = 0;
        int torn = 0;
        std::string firstTorn;
        for (;;) {
            const DWORD elapsed = GetTickCount() - start;
            const bool enoughPresses = pressesPosted - pressesBefore >= kMinPressesPerRound;
            if ((elapsed >= kRoundMs && enoughPresses) || elapsed >= kRoundLimitMs)
                break;
            int level = levels(random);
            if (++updates % kStopEvery == 0) {
                plugin.Call().StopVisualProzess();
                level = 0;
            } else {
                plugin.Update(level);
            }
            // Only switches can come between the update and this look, and a
            // switch darkens everything: an update that interleaved with one
            // would leave a mixture of schemes or a wrong number lit.
            const std::string shown = ShownPicture(ui, meter);
            const int lit = Clamped(level);
            if (shown != PictureAt(lit, false) && shown != PictureAt(lit, true) &&
                shown != PictureAt(0, false) && shown != PictureAt(0, true) && ++torn == 1)
                firstTorn = "level " + std::to_string(level) + " showed as " + shown;
        }
        EXPECT_EQ(torn, 0) << "of " << updates << " updates; the first: " << firstTorn;
        EXPECT_GE(pressesPosted - pressesBefore, kMinPressesPerRound) << "too few switches";

        ui.Run([&] {
            pressing = false;
            KillTimer(nullptr, timer);
        });
        // A press still queued would switch after the final update. A sent call
        // runs only between two messages the loop takes, so once none is
        // queued every press posted has been handled.
        bool queued = true;
        for (int tries = 0; queued && tries < 1000; ++tries)
            ui.Run([&] {
                MSG message;
                queued = PeekMessageA(&message, meter, WM_RBUTTONDOWN, WM_RBUTTONDOWN,
                                      PM_NOREMOVE) != FALSE;
            });
        ASSERT_FALSE(queued);

        plugin.Update(finalLevel);
        const bool yellow = pressesPosted % 2 == 1;
        EXPECT_EQ(ShownPicture(ui, meter), PictureAt(finalLevel, yellow));
        ExpectNothingWrittenOutsideTheSegments(*counter);
    }
}

} // namespace
