// vuhost.exe with file names in any script: they reach their files and the
// terminal, and go out as UTF-8 into a file.
#include "pictures.h"
#include "hostkit/wide_text.h"
#include "vuhost_runs.h"
#include "support/test_files.h"
#include "support/wav_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

TEST(HostRun, FileNamesInCyrillicAndCjkReachTheirFilesAndTheTerminal) {
    const GoodPieces good;
    const std::string folder = Temp().File("Запись 録音");
    ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr));
    const std::string wav = folder + "\\звук-音声.wav";
    WriteTestFile("Запись 録音\\звук-音声.wav", MakeSineFile(good.layout, -20, 1.0).bytes);
    const std::string plugin =
        CopyBesideThisProgram("TarvikVUMeter.dll", folder + "\\измеритель-計.dll");
    const std::string shots = folder + "\\кадры-画面";
    const std::string log = folder + "\\журнал-記録.txt";

    const HostRun run =
        RunVuhost("--wav " + Quoted(wav) + " --plugin " + Quoted(plugin) + " --snapshot " +
                  Quoted(shots) + " --every 200 --no-audio --meter-log " + Quoted(log));
    ASSERT_EQ(run.status, 0u) << run.output;
    // The log is found by its own name, and holds the run's updates.
    EXPECT_FALSE(NonEmptyLines(ReadWholeFile(log)).empty());
    // No console here: the names go out as UTF-8, as the Unix side reads them.
    EXPECT_NE(run.output.find("metering " + wav), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("in " + shots), std::string::npos) << run.output;
    EXPECT_NE(GetFileAttributesW(WidePath(shots + "\\frame-0001.png").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(WidePath(shots + "\\strip.png").c_str()), INVALID_FILE_ATTRIBUTES);
    // They open under those names as pictures of the meter.
    const std::vector<Picture> pictures =
        ReadPngs({shots + "\\frame-0001.png", shots + "\\strip.png"});
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].width, 544u);
    EXPECT_EQ(pictures[0].height, 127u);
    EXPECT_EQ(pictures[1].width, 544u);
    EXPECT_TRUE(pictures[1].height > 0 && pictures[1].height % 127 == 0) << pictures[1].height;

    struct Case {
        std::string args;
        std::string line;
    };
    const std::string absent = folder + "\\нет-無い.wav";
    const std::string absentDll = folder + "\\нет-無い.dll";
    const Case kCases[] = {
        {"--wav " + Quoted(absent), "vuhost: " + absent + ": no such file"},
        {"--plugin " + Quoted(absentDll), "vuhost: " + absentDll + ": no such file"},
        {"--snapshot " + Quoted(wav + "\\кадры"),
         "vuhost: " + wav + "\\кадры: cannot create this folder for the snapshots: " + wav +
             " is a file, not a folder"},
    };
    for (const Case& c : kCases) {
        const HostRun refused = RunVuhost(c.args);
        EXPECT_EQ(refused.status, 2u) << c.args;
        EXPECT_EQ(LastLine(refused.output).rfind(c.line, 0), 0u) << refused.output;
    }
}

// A console's old code page has no place for most of these characters (the ♪
// became a line end): written to a file or pipe the names are UTF-8 whether
// or not the host has a console.
TEST(HostRun, FileNamesGoOutAsUtf8IntoAFileEvenWithAConsole) {
    const GoodPieces good;
    const std::string wav = Temp().File("my tönë ♪ 録音.wav");
    WriteTestFile("my tönë ♪ 録音.wav", MakeSineFile(good.layout, -20, 0.5).bytes);
    const std::string absent = Temp().File("nö ♪ 無い.wav");
    for (const Console console : {Console::None, Console::OwnHidden}) {
        const HostRun run = RunVuhost("--wav " + Quoted(wav) + " --no-audio", console);
        ASSERT_EQ(run.status, 0u) << run.output;
        EXPECT_NE(run.output.find("vuhost: metering " + wav + ": 0.50 s"), std::string::npos)
            << run.output;
        const HostRun refused = RunVuhost("--wav " + Quoted(absent), console);
        EXPECT_EQ(refused.status, 2u) << refused.output;
        EXPECT_EQ(LastLine(refused.output), "vuhost: " + absent + ": no such file")
            << refused.output;
    }
}

} // namespace
