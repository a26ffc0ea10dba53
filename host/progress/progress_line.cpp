/*
 * Fits the fields to the width in two stages: whole fields are dropped by rank until the rest fit
 * or one is left, then the joined text is cut.
 */
#include "progress_line.h"

#include <algorithm>
#include <cstring>

namespace {

// Must count as ProgressLine joins, a gap before every shown field, the first included.
std::size_t LineLength(const std::vector<ProgressField>& fields, const std::vector<bool>& shown) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (shown[i])
            length += std::strlen(kProgressFieldGap) + fields[i].text.size();
    return length;
}

} // namespace

std::string ProgressLine(const std::vector<ProgressField>& fields, int columns) {
    std::vector<bool> shown(fields.size(), true);
    if (columns > 0) {
        // The last column stays free: a character there makes some terminals wrap.
        const std::size_t room = static_cast<std::size_t>(columns - 1);
        while (LineLength(fields, shown) > room) {
            std::size_t drop = fields.size();
            // `>=` lets a later field win a tie: three 10-character fields ranked 0, 2, 2 take 36;
            // at 30 columns the third goes, leaving 24.
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (shown[i] && (drop == fields.size() || fields[i].rank >= fields[drop].rank))
                    drop = i;
            // Tested before dropping, so one field always stays.
            if (std::count(shown.begin(), shown.end(), true) <= 1)
                break;
            shown[drop] = false;
        }
    }
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (shown[i])
            line += kProgressFieldGap + fields[i].text;
    if (columns > 0)
        line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(columns - 1, 0))));
    return line;
}
