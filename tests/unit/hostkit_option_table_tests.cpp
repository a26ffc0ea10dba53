// The option table every host-side program reads its command line with:
// each kind of option into its member, and each refusal with its problem,
// the option and the argument named. vuhost's and vucheck's own tests show
// their words for them.
#include "hostkit/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Speed { Slow, Fast };

// The defaults matter to the tests: a member that no option sets must still hold its value from
// here.
struct Options {
    bool help = false;
    // Starts true because --quiet is a switch that stores false.
    bool sound = true;
    bool listen = false;
    bool scan = false;
    // Set by --seed beside the number, since a seed of 0 given on the line would otherwise look
    // like the default.
    bool seeded = false;
    std::string file;
    std::string device;
    std::string target;
    double rate = 25;
    unsigned seed = 0;
    unsigned level = 2;
    Speed speed = Speed::Slow;
    std::vector<std::string> scanned;
    std::vector<std::string> patterns;
};

using Row = OptionRow<Options, Speed>;
// The names in this order also make the words "slow or fast" that a refused --speed reports.
constexpr OptionChoice<Speed> kSpeeds[] = {{"slow", Speed::Slow}, {"fast", Speed::Fast}};
// Each row ties an option to the member it writes. The limits of --rate and --seed reappear in the
// refusal's words, as "a number from 0.1 to 86400", while --level has its own words in their
// place.
constexpr Row kRows[] = {
    Row::Switch("--help", &Options::help).Alias("-h").EndsReading(),
    Row::Switch("--quiet", &Options::sound, false),
    Row::MaybeText("--listen", &Options::listen, &Options::device),
    Row::Texts("--scan", &Options::scan, &Options::scanned),
    Row::Text("--file", &Options::file),
    Row::Decimal("--rate", &Options::rate, 0.1, 86400),
    Row::Whole("--seed", &Options::seed, 0, 4294967295.0).Given(&Options::seeded),
    Row::Whole("--level", &Options::level, 1, 3).RangeWords("1, 2 or 3"),
    Row::Choice("--speed", &Options::speed, kSpeeds),
    Row::CommaList("--only", &Options::patterns),
};
// vuhost's grammar: no argument of its own, an option is never a value.
constexpr OptionGrammar<Options> kStrict{};
// vucheck's: one argument names the target, whatever follows an option is its value.
constexpr OptionGrammar<Options> kLenient{&Options::target, true, true};

bool Read(const std::vector<const char*>& args, const OptionGrammar<Options>& grammar,
          Options& options, OptionProblem& problem) {
    // Stands where a real command line has the program's name, so the arguments under test start
    // at index 1.
    std::vector<const char*> argv{"program"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Tests call this repeatedly with one Options, so it goes back to the defaults first;
    // otherwise a value from an earlier call could pass for one just read.
    options = Options{};
    return ReadOptions(static_cast<int>(argv.size()), argv.data(), kRows, grammar, options,
                       problem);
}

TEST(HostkitOptionTable, ReadsEachKindIntoItsMember) {
    Options options;
    OptionProblem problem;
    // Repeated lists add up: --only gives x* and y, with the empty piece between the commas
    // dropped, then z. --scan takes 1.wav and 2.wav, stops at --listen, and its second use appends
    // 3.wav.
    ASSERT_TRUE(Read({"--quiet",    "--file",  "a b.wav", "--rate",  "2.5e1", "--seed",
                      "4294967295", "--level", "3",       "--speed", "fast",  "--only",
                      "x*,,y",      "--only",  "z",       "--scan",  "1.wav", "2.wav",
                      "--listen",   "USB Mic", "--scan",  "3.wav"},
                     kStrict, options, problem))
        << problem.option << " " << problem.value;
    EXPECT_FALSE(options.sound);
    EXPECT_EQ(options.file, "a b.wav");
    EXPECT_EQ(options.rate, 25);
    // The largest 32-bit unsigned value and the row's upper limit, so the limit itself is
    // accepted.
    EXPECT_EQ(options.seed, 4294967295u);
    EXPECT_TRUE(options.seeded);
    EXPECT_EQ(options.level, 3u);
    EXPECT_EQ(options.speed, Speed::Fast);
    EXPECT_EQ(options.patterns, (std::vector<std::string>{"x*", "y", "z"}));
    EXPECT_TRUE(options.scan);
    EXPECT_EQ(options.scanned, (std::vector<std::string>{"1.wav", "2.wav", "3.wav"}));
    EXPECT_TRUE(options.listen);
    EXPECT_EQ(options.device, "USB Mic");

    // A maybe-text takes no option for its value; what no option sets keeps its default.
    ASSERT_TRUE(Read({"--listen", "--quiet"}, kStrict, options, problem));
    // Both switches take effect: --listen leaves --quiet unconsumed, and it is then read as an
    // option of its own. The empty device shows that "USB Mic" from the call before is gone.
    EXPECT_TRUE(options.listen);
    EXPECT_EQ(options.device, "");
    EXPECT_FALSE(options.sound);
    EXPECT_EQ(options.rate, 25);
    EXPECT_FALSE(options.seeded);

    // The lenient grammar: the argument, an option-like value, an empty text.
    ASSERT_TRUE(Read({"plug.dll", "--file", "--quiet", "--only", "a", "--file", ""}, kLenient,
                     options, problem));
    EXPECT_EQ(options.target, "plug.dll");
    // The second --file replaces the first one's "--quiet" with the empty text, which the strict
    // grammar refuses as EmptyValue.
    EXPECT_EQ(options.file, "");
    EXPECT_TRUE(options.sound) << "--quiet was --file's value";
}

TEST(HostkitOptionTable, RefusesWithTheProblemNamed) {
    struct Case {
        std::vector<const char*> args;
        // Picks kLenient or kStrict for the case.
        bool lenient;
        OptionFault fault;
        const char* option;
        const char* value;
        // What the option would have accepted, in words; it stays empty for faults other than a
        // bad number or choice.
        const char* takes = "";
    };
    // Reading goes left to right and stops at the first fault, so a --help after --bogus does not
    // rescue the line. Under the lenient grammar "--quiet" after --level is taken as its value and
    // then fails as a number, and ",," is still refused, since no piece of it has any text.
    const Case kCases[] = {
        {{"--bogus"}, false, OptionFault::UnknownOption, "--bogus", ""},
        {{"--quiet", "--bogus", "--help"}, false, OptionFault::UnknownOption, "--bogus", ""},
        {{"stray"}, false, OptionFault::UnknownArgument, "", "stray"},
        {{"one.dll", "two.dll"}, true, OptionFault::UnknownArgument, "", "two.dll"},
        {{"--file"}, false, OptionFault::MissingValue, "--file", ""},
        {{"--file"}, true, OptionFault::MissingValue, "--file", ""},
        {{"--file", "--quiet"}, false, OptionFault::MissingValue, "--file", "--quiet"},
        {{"--file", ""}, false, OptionFault::EmptyValue, "--file", ""},
        {{"--rate", "0"},
         false,
         OptionFault::BadNumber,
         "--rate",
         "0",
         "a number from 0.1 to 86400"},
        {{"--rate", "nan"},
         false,
         OptionFault::BadNumber,
         "--rate",
         "nan",
         "a number from 0.1 to 86400"},
        {{"--rate", "5x"},
         false,
         OptionFault::BadNumber,
         "--rate",
         "5x",
         "a number from 0.1 to 86400"},
        // Whole numbers are digits alone, and no more of them than fit.
        {{"--seed", "1e3"},
         false,
         OptionFault::BadNumber,
         "--seed",
         "1e3",
         "a number from 0 to 4294967295"},
        {{"--seed", "-1"},
         false,
         OptionFault::BadNumber,
         "--seed",
         "-1",
         "a number from 0 to 4294967295"},
        {{"--seed", "4294967296"},
         false,
         OptionFault::BadNumber,
         "--seed",
         "4294967296",
         "a number from 0 to 4294967295"},
        {{"--seed", "99999999999"},
         false,
         OptionFault::BadNumber,
         "--seed",
         "99999999999",
         "a number from 0 to 4294967295"},
        {{"--level", "0"}, true, OptionFault::BadNumber, "--level", "0", "1, 2 or 3"},
        {{"--level", "--quiet"}, true, OptionFault::BadNumber, "--level", "--quiet", "1, 2 or 3"},
        {{"--speed", "medium"}, false, OptionFault::BadChoice, "--speed", "medium", "slow or fast"},
        {{"--only", ",,"}, true, OptionFault::EmptyValue, "--only", ",,"},
    };
    for (const Case& c : kCases) {
        // Fresh for each case, so the empty fields a case expects cannot be hidden by an earlier
        // refusal.
        Options options;
        OptionProblem problem;
        // Labels a failure with the first argument; the check keeps args[0] from being read on an
        // empty list.
        const std::string line = c.args.empty() ? "" : c.args[0];
        EXPECT_FALSE(Read(c.args, c.lenient ? kLenient : kStrict, options, problem)) << line;
        EXPECT_EQ(problem.fault, c.fault) << line;
        EXPECT_EQ(problem.option, c.option) << line;
        EXPECT_EQ(problem.value, c.value) << line;
        EXPECT_EQ(problem.takes, c.takes) << line;
    }
}

TEST(HostkitOptionTable, ARowThatEndsTheReadingLeavesTheRestUnread) {
    Options options;
    OptionProblem problem;
    // Either later argument would be refused by the strict grammar, so success shows that neither
    // was looked at. The alias -h sets the same member as --help.
    EXPECT_TRUE(Read({"-h", "--bogus", "stray"}, kStrict, options, problem));
    EXPECT_TRUE(options.help);
    // The other way round, the unknown option ends the reading before --help is reached. help was
    // true after the first call, and it is false here because Read starts again from the defaults.
    EXPECT_FALSE(Read({"--bogus", "--help"}, kStrict, options, problem));
    EXPECT_FALSE(options.help);
}

} // namespace
