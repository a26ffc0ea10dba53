// Waiting on a condition with a bound: the checks never sleep for a fixed
// time, they look again every few milliseconds until it holds or the bound
// is reached.
#pragma once

#include <windows.h>

#include "plugin_calls.h"

template <typename Condition> bool WaitUntil(Condition condition, DWORD boundMs) {
    const double end = NowMs() + boundMs;
    for (;;) {
        if (condition())
            return true;
        if (NowMs() >= end)
            return false;
        Sleep(5);
    }
}
