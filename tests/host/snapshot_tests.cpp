// vuhost.exe's snapshots of the meter: frames at different levels and one
// strip of them all.
#include "pictures.h"
#include "vuhost_runs.h"

#include "support/test_files.h"

#include "hostkit/wide_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

int LitPixels(const Picture& picture) {
    int lit = 0;
    for (std::size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
        const int b = picture.bgra[i], g = picture.bgra[i + 1], r = picture.bgra[i + 2];
        if ((g > 180 && r < 120 && b < 120) || (r > 200 && g < 60 && b < 60))
            ++lit;
    }
    return lit;
}

TEST(HostRun, SnapshotsShowTheMeterAtDifferentLevels) {
    const std::string folder = Temp().File("shots");
    const HostRun run = RunVuhost("--snapshot " + Quoted(folder) + " --every 300 --no-audio");
    ASSERT_EQ(run.status, 0u) << run.output;
    EXPECT_NE(run.output.find(folder), std::string::npos) << "the folder is named at the end";

    std::vector<std::string> paths;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "\\frame-%04d.png", n);
        if (GetFileAttributesW(WidePath(folder + name).c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        paths.push_back(folder + name);
    }
    paths.push_back(folder + "\\strip.png");
    std::vector<Picture> frames = ReadPngs(paths);
    ASSERT_EQ(frames.size(), paths.size());
    const Picture strip = frames.back();
    frames.pop_back();

    // About one frame per 300 ms of the eight-second programme.
    ASSERT_GE(frames.size(), 15u);
    std::set<int> litAmounts;
    for (const Picture& frame : frames) {
        EXPECT_EQ(frame.width, 544u);
        EXPECT_EQ(frame.height, 127u);
        litAmounts.insert(LitPixels(frame));
    }
    // The sweep shows many levels: at least five different amounts lit.
    EXPECT_GE(litAmounts.size(), 5u);
    EXPECT_EQ(strip.width, 544u);
    EXPECT_EQ(strip.height, 127u * frames.size());
}

} // namespace
