// The main of every GoogleTest program here: the tests run under a watch that
// names a stuck one (stuck_test_watch.h) before the test runner's timeout
// ends the program without a word.
#include "stuck_test_watch.h"

#include <gtest/gtest.h>

namespace {

// No single test takes a minute even on a loaded machine; one still running
// after three is stuck. The runner's timeout (ten minutes) comes later.
constexpr DWORD kStuckAfterMs = 180000;

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    WatchForStuckTests(kStuckAfterMs);
    return RUN_ALL_TESTS();
}
