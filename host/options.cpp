#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

struct TextOption {
    const char* name;
    std::string HostOptions::*field;
};
constexpr TextOption kTextOptions[] = {
    {"--plugin", &HostOptions::pluginPath},
    {"--wav", &HostOptions::wavPath},
    {"--snapshot", &HostOptions::snapshotDir},
    {"--meter-log", &HostOptions::meterLogPath},
    {"--json", &HostOptions::jsonPath},
};

struct NumberOption {
    const char* name;
    double HostOptions::*field;
    double least;
    double most;
};
constexpr NumberOption kNumberOptions[] = {
    {"--rate", &HostOptions::updatesPerSecond, 1, 1000},
    {"--reference", &HostOptions::referenceDbfs, -60, 0},
    {"--every", &HostOptions::snapshotEveryMs, 20, 60000},
    {"--seconds", &HostOptions::seconds, 0.1, 86400},
};

struct Choice {
    const char* name;
    BallisticsKind kind;
    const char* title;
};
constexpr Choice kBallisticsChoices[] = {
    {"vu", BallisticsKind::Vu, "VU"},
    {"ppm1", BallisticsKind::Ppm1, "PPM Type I"},
    {"ppm2", BallisticsKind::Ppm2, "PPM Type II"},
    {"peak", BallisticsKind::Peak, "sample peak"},
    {"true-peak", BallisticsKind::TruePeak, "true-peak"},
};

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool ParseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value == value; // all of it, and not NaN
}

bool IsOption(const std::string& text) {
    return text.rfind("--", 0) == 0;
}

bool TakesValue(const std::string& name) {
    for (const TextOption& option : kTextOptions)
        if (name == option.name)
            return true;
    for (const NumberOption& option : kNumberOptions)
        if (name == option.name)
            return true;
    return name == "--ballistics";
}

} // namespace

const char* BallisticsTitle(BallisticsKind kind) {
    for (const Choice& choice : kBallisticsChoices)
        if (choice.kind == kind)
            return choice.title;
    return "unknown";
}

bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    options = HostOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--no-audio") {
            options.audio = false;
            continue;
        }
        if (name == "--loopback" || name == "--list-devices") {
            (name == "--loopback" ? options.loopback : options.listDevices) = true;
            continue;
        }
        if (name == "--scan") {
            options.scan = true;
            while (i + 1 < argc && !IsOption(argv[i + 1]))
                options.scanPaths.push_back(argv[++i]);
            continue;
        }
        if (name == "--input") {
            options.input = true;
            // The name is optional: what follows is one unless it is an option.
            if (i + 1 < argc && !IsOption(argv[i + 1]))
                options.inputName = argv[++i];
            continue;
        }
        if (!TakesValue(name)) {
            error = IsOption(name) ? "unknown option '" + name + "'"
                                   : "unknown argument '" + name + "'";
            return false;
        }
        // An option is never a value: "--snapshot --no-audio" lacks a folder.
        if (i + 1 >= argc || IsOption(argv[i + 1])) {
            error = name + " needs a value" +
                    (i + 1 < argc ? std::string(", not the option ") + argv[i + 1] : "");
            return false;
        }
        const char* value = argv[++i];
        for (const TextOption& option : kTextOptions) {
            if (name == option.name) {
                if (!*value) {
                    error = name + " needs a non-empty value";
                    return false;
                }
                options.*option.field = value;
            }
        }
        for (const NumberOption& option : kNumberOptions) {
            if (name == option.name) {
                double number = 0;
                if (!ParseNumber(value, number) || number < option.least || number > option.most) {
                    error = name + " takes a number from " + NumberText(option.least) + " to " +
                            NumberText(option.most) + ", not '" + value + "'";
                    return false;
                }
                options.*option.field = number;
            }
        }
        if (name == "--ballistics") {
            bool known = false;
            for (const Choice& choice : kBallisticsChoices) {
                if (std::strcmp(value, choice.name) == 0) {
                    options.ballistics = choice.kind;
                    known = true;
                }
            }
            if (!known) {
                error = std::string("--ballistics is vu, ppm1, ppm2, peak or true-peak, not '") +
                        value + "'";
                return false;
            }
        }
    }
    const int sources = (options.input ? 1 : 0) + (options.loopback ? 1 : 0) +
                        (options.wavPath.empty() ? 0 : 1);
    if (sources > 1) {
        error = "--wav, --input and --loopback each name what to meter: give one of them";
        return false;
    }
    if (options.scan && options.scanPaths.empty()) {
        error = "--scan needs one or more WAV files";
        return false;
    }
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
