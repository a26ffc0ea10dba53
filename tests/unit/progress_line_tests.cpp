// The demo host's progress line, fitted to the terminal's width.
#include "host/progress/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostProgress, TheLineFitsTheWidthLeavingOutWhatMattersLeastFirst) {
    // As the host ranks its fields: the time, then the segments, then the rest.
    const std::vector<ProgressField> fields = {
        {"   1.00 s", 0},       {"level  -53.0 dB", 2}, {"hold  -53.0 dB", 3},
        {"clips 0", 4},         {"0 segments lit", 1},
    };
    struct Case {
        int columns;
        const char* line;
    };
    const Case kCases[] = {
        {0, "     1.00 s  level  -53.0 dB  hold  -53.0 dB  clips 0  0 segments lit"},
        {70, "     1.00 s  level  -53.0 dB  hold  -53.0 dB  clips 0  0 segments lit"},
        // One column short of the whole line: the last column stays free.
        {69, "     1.00 s  level  -53.0 dB  hold  -53.0 dB  0 segments lit"},
        {50, "     1.00 s  level  -53.0 dB  0 segments lit"},
        {45, "     1.00 s  level  -53.0 dB  0 segments lit"},
        {44, "     1.00 s  0 segments lit"},
        {28, "     1.00 s  0 segments lit"},
        {27, "     1.00 s"},
        {8, "     1."},
        {1, ""},
    };
    for (const Case& c : kCases) {
        const std::string line = ProgressLine(fields, c.columns);
        EXPECT_EQ(line, c.line) << c.columns << " columns";
        if (c.columns > 0) {
            EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << c.columns << " columns";
        }
    }
}

} // namespace
