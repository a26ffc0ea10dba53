// A watch over the running test. A test still running after `boundMs` is
// stuck: the watch names it on stderr and ends the program. The test runner's
// own timeout kills a stuck program without a word (its output goes through a
// file that is shown only once the program ends), and a summary that names
// no test tells nobody where to look.
#pragma once

#include <windows.h>

// Installs the watch for every test the program runs; call it once, before
// the tests run. Every test program's main does (test_main.cpp).
bool WatchForStuckTests(DWORD boundMs);
