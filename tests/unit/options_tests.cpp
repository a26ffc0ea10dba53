// The demo host's command line: bad arguments refused by name, and the
// values of good ones where they belong.
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses `args` as the arguments after the program's name.
bool Parse(const std::vector<const char*>& args, HostOptions& options, std::string& error) {
    // Slot 0 stands for the program's name. ParseHostOptions doesn't treat it as an argument, so
    // without it the first entry of `args` would go unread.
    std::vector<const char*> argv{"vuhost"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Unlike the argv that main gets, this array has no null pointer after its last entry. The
    // parser has to find a missing value, as in a lone "--rate", from the count alone.
    return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostOptions, BadArgumentsAreRefusedWithTheirName) {
    struct Case {
        std::vector<const char*> args;
        // The argument to blame, which is neither always the first nor always the last: "--input
        // --wav a.wav" is pinned on --input, but "--input --scan a.wav" on --scan.
        const char* named;
        const char* says = ""; // the reason, where it matters which
    };
    const Case kCases[] = {
        {{"--rate", "0"}, "--rate"},
        {{"--rate", "many"}, "--rate"},
        {{"--rate", "1e9"}, "--rate"},
        {{"--rate"}, "--rate"},
        {{"--every", "nan"}, "--every"},
        {{"--seconds", "-1"}, "--seconds"},
        {{"--reference", "3"}, "--reference"},
        {{"--ballistics", "slow"}, "--ballistics"},
        {{"--ballistics", "ppm3"}, "--ballistics", "vu, ppm1, ppm2, peak or true-peak"},
        {{"--ballistics"}, "--ballistics", "needs a value"},
        {{"--wav", ""}, "--wav"},
        {{"--loud"}, "--loud"},
        {{"stray"}, "stray"},
        // Unknown is unknown, wherever it stands.
        {{"--bogus"}, "--bogus", "unknown option"},
        {{"--bogus", "3"}, "--bogus", "unknown option"},
        {{"--no-audio", "--bogus"}, "--bogus", "unknown option"},
        // An option is never taken as another option's value.
        {{"--snapshot", "--no-audio"}, "--snapshot", "needs a value, not the option --no-audio"},
        {{"--wav", "--seconds", "1"}, "--wav", "needs a value"},
        {{"--plugin", "--help"}, "--plugin", "needs a value"},
        {{"--rate", "--every", "100"}, "--rate", "needs a value"},
        // Every value is checked, also after a good one.
        {{"--rate", "50", "--seconds", "0"}, "--seconds", "takes a number"},
        {{"--rate", "50", "--seconds"}, "--seconds", "needs a value"},
        // One thing to meter.
        {{"--input", "--wav", "a.wav"}, "--input", "give one of them"},
        {{"--loopback", "--input"}, "--loopback", "give one of them"},
        {{"--wav", "a.wav", "--loopback"}, "--wav", "give one of them"},
        // A name is never taken for an argument the host doesn't know.
        {{"--input", "mic", "stray"}, "stray", "unknown argument"},
        // A scan names its files, and only a scan writes JSON.
        {{"--scan"}, "--scan", "one or more WAV files"},
        {{"--scan", "--json", "out.json"}, "--scan", "one or more WAV files"},
        {{"--scan", "a.wav", "--wav", "b.wav"}, "--scan", "leave out --wav"},
        {{"--input", "--scan", "a.wav"}, "--scan", "leave out"},
        {{"--json", "out.json"}, "--json", "goes with --scan"},
        {{"--scan", "a.wav", "--json"}, "--json", "needs a value"},
    };
    for (const Case& c : kCases) {
        // Made anew for each row, so a message left by an earlier row can't satisfy the searches
        // below.
        HostOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << c.named;
        // Both searches look for a part of the message, so its other wording may change without
        // breaking the test. The name alone can be ambiguous: "--snapshot --no-audio" has both
        // options in its message, and only the reason shows which one lacked a value.
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The name after --input is optional, so the parser has to look at the next argument: in "--input
// --seconds 2" that is an option, which leaves the name empty and still sets seconds to 2.
TEST(HostOptions, LiveInputTakesANameOnlyWhereOneIsGiven) {
    struct Case {
        std::vector<const char*> args;
        bool input;
        const char* name;
        bool loopback;
        // 0 stands for no --seconds given. It can't be confused with a given value, as "--seconds
        // 0" is refused.
        double seconds;
    };
    const Case kCases[] = {
        {{"--input"}, true, "", false, 0},
        {{"--input", "--seconds", "2"}, true, "", false, 2},
        {{"--input", "Monitor of", "--seconds", "2"}, true, "Monitor of", false, 2},
        {{"--seconds", "2", "--input", "USB Mic"}, true, "USB Mic", false, 2},
        {{"--loopback"}, false, "", true, 0},
    };
    for (const Case& c : kCases) {
        HostOptions options;
        std::string error;
        // A failed parse ends the whole test here, since the fields checked below would mean
        // nothing.
        ASSERT_TRUE(Parse(c.args, options, error)) << error;
        EXPECT_EQ(options.input, c.input) << c.args[0];
        EXPECT_EQ(options.inputName, c.name);
        EXPECT_EQ(options.loopback, c.loopback);
        EXPECT_EQ(options.seconds, c.seconds);
    }
}

TEST(HostOptions, ValuesArriveWhereTheyBelong) {
    // "-20" starts with a dash and still has to be taken as the value of --reference, so a dash
    // alone doesn't make an argument an option.
    const char* argv[] = {"vuhost", "--plugin",     "p.dll", "--wav",       "a.wav", "--rate",
                          "50",     "--ballistics", "peak",  "--reference", "-20",   "--snapshot",
                          "shots",  "--every",      "100",   "--seconds",   "3.5",   "--no-audio"};
    HostOptions options;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(static_cast<int>(std::size(argv)), argv, options, error)) << error;
    EXPECT_EQ(options.pluginPath, "p.dll");
    EXPECT_EQ(options.wavPath, "a.wav");
    EXPECT_EQ(options.updatesPerSecond, 50);
    EXPECT_EQ(options.ballistics, BallisticsKind::Peak);
    EXPECT_EQ(options.referenceDbfs, -20);
    EXPECT_EQ(options.snapshotDir, "shots");
    EXPECT_EQ(options.snapshotEveryMs, 100);
    // An exact comparison works because 3.5 has an exact binary form; a value such as 0.1 would
    // depend on how it is rounded.
    EXPECT_EQ(options.seconds, 3.5);
    EXPECT_FALSE(options.audio);

    struct Meter {
        const char* name;
        BallisticsKind kind;
    };
    // The same five names that the refusal of "ppm3" lists, so a new meter needs a row here and a
    // change to that expected text.
    constexpr Meter kMeters[] = {
        {"vu", BallisticsKind::Vu},     {"ppm1", BallisticsKind::Ppm1},
        {"ppm2", BallisticsKind::Ppm2}, {"peak", BallisticsKind::Peak},
        {"true-peak", BallisticsKind::TruePeak},
    };
    // `options` is carried over from parse to parse. Each row differs from the kind set just
    // before it, starting with peak to vu, so a parse that left the old kind in place would fail.
    for (const Meter& meter : kMeters) {
        const char* chosen[] = {"vuhost", "--ballistics", meter.name};
        ASSERT_TRUE(ParseHostOptions(3, chosen, options, error)) << error;
        EXPECT_EQ(options.ballistics, meter.kind) << meter.name;
    }

    // Paths gather over both uses of --scan in the order given, while out.json goes to --json and
    // stays out of the list. "b c.wav" is one argument and stays one path despite its space.
    const char* scan[] = {"vuhost", "--scan", "a.wav", "b c.wav", "--json", "out.json", "--scan", "d.wav"};
    ASSERT_TRUE(ParseHostOptions(static_cast<int>(std::size(scan)), scan, options, error)) << error;
    EXPECT_TRUE(options.scan);
    EXPECT_EQ(options.scanPaths, (std::vector<std::string>{"a.wav", "b c.wav", "d.wav"}));
    EXPECT_EQ(options.jsonPath, "out.json");

    // The defaults are checked on an object that has already held 50 updates, a reference of -20
    // and audio off. The parser therefore has to restore defaults itself, not just overwrite the
    // options it is given.
    const char* none[] = {"vuhost"};
    ASSERT_TRUE(ParseHostOptions(1, none, options, error));
    EXPECT_EQ(options.updatesPerSecond, 25);
    EXPECT_EQ(options.ballistics, BallisticsKind::Vu);
    EXPECT_EQ(options.referenceDbfs, -18);
    EXPECT_TRUE(options.audio);
}

} // namespace
