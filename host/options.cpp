/*
 * Turns the command line into a HostOptions, or into one line saying why it is refused.
 * ReadOptions matches the arguments against the row table, which ties each option's spelling to
 * the member it fills, and RefusalText words the problem it reports. Rules that span several
 * options, such as two that exclude each other, are checked afterwards on the filled structure.
 * The usage text and the meters' printable names are kept by hand beside the table.
 */
#include "options.h"

#include "hostkit/option_table.h"

// The extern declaration in options.h gives this const array external linkage. The defaults quoted
// here are typed out, not taken from HostOptions, so a changed default must be changed in both
// places.
const char kHostUsage[] =
    "usage: vuhost [options]\n"
    "  --plugin PATH       plug-in DLL to drive (default: TarvikVUMeter.dll beside vuhost)\n"
    "  --wav FILE          meter and play a WAV file (default: a built-in test signal)\n"
    "  --rate N            level updates per second (default 25)\n"
    "  --ballistics KIND   the meter (default vu): vu (300 ms rise), ppm1 or ppm2\n"
    "                      (PPM Type I: 20 dB fall in 1.5 s; II: 24 dB in 2.8 s)\n"
    "                      peak (sample peak, 20 dB fall in 1.5 s), true-peak (the\n"
    "                      same on the signal interpolated 4x)\n"
    "  --reference DBFS    level shown as 0 dB on the scale (default -18)\n"
    "  --snapshot DIR      write PNG frames of the meter and a strip of them into DIR\n"
    "  --every MS          time between frames (default 250)\n"
    "  --seconds N         end the run once N seconds have been heard (default: when the\n"
    "                      signal ends)\n"
    "  --meter-log FILE    write when each update was sent (seconds since 1970), the\n"
    "                      segments lit, the frame read up to, the reading in dB and\n"
    "                      the momentary and short-term loudness in LUFS\n"
    "  --no-audio          do not play the signal; the meter runs on the clock\n"
    "  --input [NAME]      meter a capture device: the default, or the first whose\n"
    "                      name holds NAME (any case), until --seconds, dismissal\n"
    "                      or Ctrl-C\n"
    "  --loopback          meter what the default output device plays\n"
    "  --list-devices      list the capture and render devices, the defaults marked\n"
    "  --scan FILE...      measure WAV files as fast as they can be read: no meter,\n"
    "                      no sound; the summary of each, loudness included\n"
    "  --json FILE         with --scan: write the figures as JSON into FILE\n"
    "  --help              this text\n";

namespace {

using Row = OptionRow<HostOptions, BallisticsKind>;

// A new kind needs a row here to be selectable and one in kBallisticsTitles to be named.
constexpr OptionChoice<BallisticsKind> kBallisticsChoices[] = {
    {"vu", BallisticsKind::Vu},     {"ppm1", BallisticsKind::Ppm1},
    {"ppm2", BallisticsKind::Ppm2}, {"peak", BallisticsKind::Peak},
    {"true-peak", BallisticsKind::TruePeak},
};

struct BallisticsName {
    BallisticsKind kind;
    const char* title;
};
constexpr BallisticsName kBallisticsTitles[] = {
    {BallisticsKind::Vu, "VU"},
    {BallisticsKind::Ppm1, "PPM Type I"},
    {BallisticsKind::Ppm2, "PPM Type II"},
    {BallisticsKind::Peak, "sample peak"},
    {BallisticsKind::TruePeak, "true-peak"},
};

// --no-audio stores false because `audio` starts out true. --seconds has 0.1 as its lower limit,
// so the 0 that means "until the signal ends" comes only from leaving the option out.
constexpr Row kHostOptionRows[] = {
    Row::Switch("--help", &HostOptions::help).Alias("-h"),
    Row::Switch("--no-audio", &HostOptions::audio, false),
    Row::Switch("--loopback", &HostOptions::loopback),
    Row::Switch("--list-devices", &HostOptions::listDevices),
    Row::Texts("--scan", &HostOptions::scan, &HostOptions::scanPaths),
    // The name is optional: what follows is one unless it is an option.
    Row::MaybeText("--input", &HostOptions::input, &HostOptions::inputName),
    Row::Text("--plugin", &HostOptions::pluginPath),
    Row::Text("--wav", &HostOptions::wavPath),
    Row::Text("--snapshot", &HostOptions::snapshotDir),
    Row::Text("--meter-log", &HostOptions::meterLogPath),
    Row::Text("--json", &HostOptions::jsonPath),
    Row::Decimal("--rate", &HostOptions::updatesPerSecond, 1, 1000),
    Row::Decimal("--reference", &HostOptions::referenceDbfs, -60, 0),
    Row::Decimal("--every", &HostOptions::snapshotEveryMs, 20, 60000),
    Row::Decimal("--seconds", &HostOptions::seconds, 0.1, 86400),
    Row::Choice("--ballistics", &HostOptions::ballistics, kBallisticsChoices),
};
// No argument but the options' own; an option is never a value ("--snapshot
// --no-audio" lacks a folder), nor is an empty text.
constexpr OptionGrammar<HostOptions> kHostGrammar{};

std::string RefusalText(const OptionProblem& problem) {
    switch (problem.fault) {
    case OptionFault::UnknownOption:
        return "unknown option '" + problem.option + "'";
    case OptionFault::UnknownArgument:
        return "unknown argument '" + problem.value + "'";
    case OptionFault::MissingValue:
        // With --no-audio as the value found after --snapshot, this reads "--snapshot needs a
        // value, not the option --no-audio".
        return problem.option + " needs a value" +
               (problem.value.empty() ? "" : ", not the option " + problem.value);
    case OptionFault::EmptyValue:
        return problem.option + " needs a non-empty value";
    case OptionFault::BadNumber:
        return problem.option + " takes " + problem.takes + ", not '" + problem.value + "'";
    case OptionFault::BadChoice:
        return problem.option + " is " + problem.takes + ", not '" + problem.value + "'";
    // Listed instead of a default label, so a compiler that checks enum switches can point out a
    // new fault without a text.
    case OptionFault::None:
        break;
    }
    return {};
}

} // namespace

// Returns a string literal, so the caller frees nothing; a kind without a row gives "unknown", not
// null.
const char* BallisticsTitle(BallisticsKind kind) {
    for (const BallisticsName& name : kBallisticsTitles)
        if (name.kind == kind)
            return name.title;
    return "unknown";
}

bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    // Starts from the defaults, so nothing from an earlier call survives. The checks below leave
    // the structure filled when they refuse, so only the return value tells whether it may be
    // used.
    options = HostOptions{};
    OptionProblem problem;
    if (!ReadOptions(argc, argv, kHostOptionRows, kHostGrammar, options, problem)) {
        error = RefusalText(problem);
        return false;
    }
    // --input counts by its flag, since its name may be left out; --wav counts by its path. "--wav
    // a.wav --loopback" gives 0 + 1 + 1 = 2 and is refused, while 0 leaves the built-in test
    // signal.
    const int sources =
        (options.input ? 1 : 0) + (options.loopback ? 1 : 0) + (options.wavPath.empty() ? 0 : 1);
    if (sources > 1) {
        error = "--wav, --input and --loopback each name what to meter: give one of them";
        return false;
    }
    if (options.scan && options.scanPaths.empty()) {
        error = "--scan needs one or more WAV files";
        return false;
    }
    // A single source passes the check above, so "--scan a.wav --loopback" is caught only here.
    if (options.scan && sources > 0) {
        error = "--scan names its own files: leave out --wav, --input and --loopback";
        return false;
    }
    if (!options.jsonPath.empty() && !options.scan) {
        error = "--json writes the figures of a scan: it goes with --scan";
        return false;
    }
    return true;
}
