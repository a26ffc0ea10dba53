// The progress line: the run's figures as fields, fitted to the terminal's
// width. A terminal wraps a line longer than its width into a new one, and a
// line redrawn in place then runs down the screen, so a line never reaches
// the last column: the fields that matter least are left out first, and
// what still does not fit is cut.
#pragma once

#include <string>
#include <vector>

struct ProgressField {
    std::string text;
    int rank; // 0 matters most; higher ranks are left out first
};

constexpr char kProgressFieldGap[] = "  ";

// The fields in their order, each after the gap, as many as fit in
// `columns` - 1 characters (0: any length), leaving out the highest ranks
// first (of equal ranks the later field); the field that matters most is
// cut if even it alone does not fit.
std::string ProgressLine(const std::vector<ProgressField>& fields, int columns);
