// Level 2, behaviour: the meter's loop on the host's thread, updates from
// another thread while it runs and while it doesn't, input out of range, and
// a quit request that reaches the loop.
#include "check_support.h"
#include "check_timing.h"
#include "checks.h"

#include <climits>

namespace {

// A code other than 0, so a quit posted again with a default code of 0 can be told from one that
// carries this value on.
constexpr UINT kQuitCode = 42;

// Whether the window's thread answers a message within the bound.
bool WindowAnswers(HWND window) {
    // WM_NULL asks nothing of the window's procedure, so a result other than 0 says just that the
    // owning thread took the message in time. A thread that hangs costs kCallBoundMs here instead
    // of blocking the check.
    DWORD_PTR answer = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kCallBoundMs, &answer) != 0;
}

// Updates with the given levels from a thread of their own; the first that
// does not return within the bound, as a reason.
std::string UpdatesReturn(const PluginLibrary& plugin, const LONG* levels, int count,
                          const char* when, double* worstMs = nullptr) {
    // Levels go out one after another, and the first that hangs ends the loop, so the later ones
    // are not tried.
    for (int i = 0; i < count; ++i) {
        const SpecValues spec(levels[i]);
        const CallOutcome call = CallEntryWithin(plugin, kUpdateSpecValues, spec.args,
                                                 kUpdateBoundMs);
        if (!call.returned)
            return Printf("UpdateSpecValues(level %ld) from another thread %s did not return "
                          "within %lu ms",
                          static_cast<long>(levels[i]), when,
                          static_cast<unsigned long>(kUpdateBoundMs));
        // The caller's value is raised but not reset, so one variable can gather the maximum over
        // several calls: starting at 3.0, updates of 2.0 and 4.5 ms leave 4.5.
        if (worstMs && call.milliseconds > *worstMs)
            *worstMs = call.milliseconds;
    }
    // An empty reason means that every level returned in time.
    return {};
}

// UpdateSpecValues with each pair of argument words as they are, on a thread
// of its own; the first that does not return within the bound, as a reason.
template <size_t N>
std::string RawUpdatesReturn(const PluginLibrary& plugin, const LONG (&calls)[N][2]) {
    // Unlike UpdatesReturn, this wraps nothing in SpecValues, so a caller can put 0 or a text's
    // address where a record belongs. N comes from the array itself, so rows can be added without
    // a count to keep in step.
    for (const auto& args : calls)
        if (!CallEntryWithin(plugin, kUpdateSpecValues, args, kCallBoundMs).returned)
            return Printf("UpdateSpecValues(0x%08lx, 0x%08lx) did not return",
                          static_cast<unsigned long>(args[0]),
                          static_cast<unsigned long>(args[1]));
    return {};
}

} // namespace

// Shows the meter twice on one loaded library: the first loop is ended by WM_CLOSE, the second by
// the meter's own button if it has one. The second show also proves that the first left the
// plug-in able to run again.
Finding CheckShowLoop(CheckContext& context) {
    PluginLibrary plugin;
    HostRecords records;
    Finding skipped;
    if (!LoadAndInit(context, plugin, records, skipped))
        return skipped;
    {
        // The block ends this MeterThread's life before the second one is declared.
        MeterThread meter;
        meter.Start(plugin, 100, 100);
        const HWND window = meter.WaitForWindow(kWindowAppearsMs);
        if (!window)
            return Fail(meter.Returned()
                            ? "ShowDLLQLXWindow returned without showing a window"
                            : Printf("ShowDLLQLXWindow showed no window on the calling thread "
                                     "within %lu ms",
                                     static_cast<unsigned long>(kWindowAppearsMs)));
        // A window can appear although the call is already over. This test has to come before
        // WindowAnswers, because the host's thread can go on serving messages after the call and
        // would then answer for a loop that does not exist.
        if (meter.Returned())
            return Fail("ShowDLLQLXWindow returned at once instead of running the meter's loop");
        if (!WindowAnswers(window))
            return Fail(Printf("the meter's loop took no messages for %lu ms",
                               static_cast<unsigned long>(kCallBoundMs)));
        if (!CloseMeter(meter, window))
            return Fail(NotClosed() + " (WM_CLOSE to its window)");
        // Closing may hide the window but must not destroy it, since updates still arrive for it
        // later.
        if (!IsWindow(window))
            return Fail("the meter window was gone once ShowDLLQLXWindow returned; a host "
                        "updates it after the call");
    }
    // The plug-in's own dismissal: the first button on its window.
    MeterThread meter;
    meter.Start(plugin, 120, 120);
    const HWND window = meter.WaitForWindow(kWindowAppearsMs);
    if (!window || meter.Returned())
        return Fail("a second ShowDLLQLXWindow, after the first had returned, showed no window "
                    "or ran no loop");
    const HWND button = FirstButtonOf(window);
    if (!button) {
        ReportWarning("the meter window has no button: its own dismissal was not tried");
    } else {
        // Posted, not sent: a click whose handler never returns would block this thread if sent,
        // while the wait below has a bound.
        PostMessageA(button, BM_CLICK, 0, 0);
        if (!meter.WaitForReturn(kLoopEndsMs))
            ReportWarning("a click on the meter window's button did not end ShowDLLQLXWindow; "
                          "taken as a button for something else");
    }
    // The loop still runs here if there was no button or the click did something else; then
    // WM_CLOSE has to end it. After a click that worked, Returned() is true and CloseMeter is not
    // called.
    if (!meter.Returned() && !CloseMeter(meter, window))
        return Fail("the second " + NotClosed());
    EndSession(plugin, meter);
    return Pass();
}

// Calls ShowDLLQLXWindow from a second thread while the first call is still in its loop. What the
// second call answers is not judged: it has to return in time and leave the first meter alive and
// able to close.
Finding CheckShowSecond(CheckContext& context) {
    ShownMeter shown;
    Finding skipped;
    if (!ShowMeter(context, shown, skipped))
        return skipped;
    const LONG at[2] = {200, 200};
    const CallOutcome second =
        CallEntryWithin(shown.plugin, kShowDLLQLXWindow, at, kSecondShowBoundMs);
    if (!second.returned)
        return Fail(Printf("a second ShowDLLQLXWindow, from another thread while the first ran, "
                           "did not return within %lu ms",
                           static_cast<unsigned long>(kSecondShowBoundMs)));
    // A second show can return promptly and still have broken the first, for instance by taking
    // over state the two share, so the first loop is asked again.
    if (!WindowAnswers(shown.window))
        return Fail("the first meter's loop stopped taking messages after a second "
                    "ShowDLLQLXWindow");
    if (!CloseMeter(shown.meter, shown.window))
        return Fail("after a second ShowDLLQLXWindow, " + NotClosed());
    // The meter's thread is finished before the library is unloaded, as it has run the plug-in's
    // code.
    shown.meter.Finish(kLoopEndsMs);
    UnloadPlugin(shown.plugin);
    return Pass();
}

// Times updates in four states of one plug-in: before a window exists, during the loop, after it
// with messages served, and after it with none served. The longest time over all four is reported.
Finding CheckUpdateBound(CheckContext& context) {
    PluginLibrary plugin;
    HostRecords records;
    Finding skipped;
    if (!LoadAndInit(context, plugin, records, skipped))
        return skipped;
    // Both ends are included, so these are the levels 0 to 7; CheckBadInput takes -1 and 8 as the
    // nearest values outside.
    std::uniform_int_distribution<LONG> level(0, 7);
    // The phases take the first 5, 40, 10 and 3 of the same levels, so no count passed below may
    // exceed 40.
    LONG levels[40];
    for (LONG& l : levels)
        l = level(context.random);
    double worst = 0;
    std::string fault = UpdatesReturn(plugin, levels, 5, "before any meter window", &worst);
    if (!fault.empty())
        return Fail(fault);
    MeterThread meter;
    const HWND window = StartMeter(plugin, meter);
    // Without a running loop there is nothing to time, so the check is skipped, not failed;
    // CheckShowLoop is the one that judges the loop.
    if (!window)
        return SkipForShow(kNoMeterLoop);
    fault = UpdatesReturn(plugin, levels, 40, "while the meter's loop ran", &worst);
    if (!fault.empty())
        return Fail(fault);
    if (!CloseMeter(meter, window))
        return SkipForShow(NotClosed());
    fault = UpdatesReturn(plugin, levels, 10, "after the loop ended, with the host serving its "
                                              "thread's messages", &worst);
    if (!fault.empty())
        return Fail(fault);
    // With the window's thread taking no messages, an update that sends a message to the window
    // and waits for the answer would hang. The phase before cannot show this, as the host's
    // serving would answer it.
    meter.Serve(false);
    fault = UpdatesReturn(plugin, levels, 3, "after the loop ended, with the window's thread "
                                             "taking no messages", &worst);
    if (!fault.empty())
        return Fail(fault);
    // Messages are served again before the session ends, so that ending it does not meet a thread
    // that answers nothing.
    meter.Serve(true);
    ReportInfo(Printf("worst update %.1f ms", worst));
    EndSession(plugin, meter);
    return Pass();
}

Finding CheckBadInput(CheckContext& context) {
    ShownMeter shown;
    Finding skipped;
    if (!ShowMeter(context, shown, skipped))
        return skipped;
    // -1 and 8 lie just outside the range, LONG_MIN and LONG_MAX would overflow in careless
    // arithmetic, and the closing 3 is a valid level that has to be taken after all the bad ones.
    const LONG outOfRange[] = {-1, -100, LONG_MIN, 8, 15, 100, 100000, LONG_MAX, 3};
    std::string fault =
        UpdatesReturn(shown.plugin, outOfRange, static_cast<int>(std::size(outOfRange)),
                      "while the meter's loop ran");
    if (!fault.empty())
        return Fail(fault);
    const char text[] = "a text";
    const SpecValues spec(2);
    // Both rows carry a valid record in the first word; the second word is a text in one and null
    // in the other.
    const LONG texts[2][2] = {{spec.args[0], WordOf(text)}, {spec.args[0], 0}};
    fault = RawUpdatesReturn(shown.plugin, texts);
    if (!fault.empty())
        return Fail(fault);
    // The updates came from other threads, so their return says nothing of the window's thread,
    // which may have stopped over a bad level.
    if (!WindowAnswers(shown.window))
        return Fail("the meter's loop stopped taking messages after levels out of range");
    if (!CloseMeter(shown.meter, shown.window))
        return Fail("after levels out of range, " + NotClosed());
    // The same levels once more with the loop over, when the plug-in may take another path to its
    // window.
    fault = UpdatesReturn(shown.plugin, outOfRange, static_cast<int>(std::size(outOfRange)),
                          "after the loop ended");
    if (!fault.empty())
        return Fail(fault);
    EndSession(shown.plugin, shown.meter);
    return Pass();
}

Finding CheckNullRecords(CheckContext& context) {
    PluginLibrary plugin;
    Finding skipped;
    // The library is loaded without InitQLXDLL, because the null calls below have to be the first
    // it gets.
    if (!LoadForCheck(context, plugin, skipped))
        return skipped;
    HostRecords records;
    // Null records to InitQLXDLL, one at a time and both.
    const LONG nullInit[3][2] = {{0, 0}, {0, WordOf(records.settings)}, {WordOf(records.info), 0}};
    for (const auto& args : nullInit)
        if (!CallEntryWithin(plugin, kInitQLXDLL, args, kCallBoundMs).returned)
            return Fail(Printf("InitQLXDLL with a null record (info 0x%08lx, settings 0x%08lx) "
                               "did not return",
                               static_cast<unsigned long>(args[0]),
                               static_cast<unsigned long>(args[1])));
    // A proper InitQLXDLL with records that no earlier call was given, so that the meter does not
    // start from what the null calls left.
    HostRecords fresh;
    InitPlugin(plugin, fresh);
    MeterThread meter;
    const HWND window = StartMeter(plugin, meter);
    if (!window)
        return SkipForShow(kNoMeterLoop);
    const char text[] = "a text";
    // The first word, the record, is null in both rows; CheckBadInput covers a null second word
    // beside a valid record.
    const LONG nullSpec[2][2] = {{0, 0}, {0, WordOf(text)}};
    const std::string fault = RawUpdatesReturn(plugin, nullSpec);
    if (!fault.empty())
        return Fail(fault);
    if (!WindowAnswers(window))
        return Fail("the meter's loop stopped taking messages after null records");
    if (!CloseMeter(meter, window))
        return Fail("after null records, " + NotClosed());
    EndSession(plugin, meter);
    return Pass();
}

Finding CheckQuitPassed(CheckContext& context) {
    ShownMeter shown;
    Finding skipped;
    if (!ShowMeter(context, shown, skipped))
        return skipped;
    // What PostQuitMessage on that thread puts in its queue, from outside it.
    PostThreadMessageA(shown.meter.ThreadId(), WM_QUIT, kQuitCode, 0);
    if (!shown.meter.WaitForReturn(kLoopEndsMs)) {
        // The finding is settled already, so the result is ignored; this is a last try to end the
        // loop by WM_CLOSE.
        CloseMeter(shown.meter, shown.window);
        return Fail(Printf("ShowDLLQLXWindow went on for %lu ms after a WM_QUIT reached its loop",
                           static_cast<unsigned long>(kLoopEndsMs)));
    }
    // Taking WM_QUIT removes it from the thread's queue. An inner loop that ends on it must post
    // it again, or the loop around it keeps running.
    if (!shown.meter.QuitSeen())
        return Fail("the WM_QUIT its loop took was not posted again: the host's own loop would "
                    "never see it");
    // The exit code travels in the message's wParam, so a plug-in has to pass that on too: 42 has
    // to come back as 42.
    if (shown.meter.QuitCode() != kQuitCode)
        return Fail(Printf("the WM_QUIT posted again carries exit code %lu, not %u",
                           static_cast<unsigned long>(shown.meter.QuitCode()), kQuitCode));
    EndSession(shown.plugin, shown.meter);
    return Pass();
}
