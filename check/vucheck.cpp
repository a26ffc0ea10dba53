// vucheck: runs named checks against a plug-in of this interface, each in a
// child process of its own, and says which it passes. See --help.
#include "check_run.h"
#include "check_table.h"
#include "child_side.h"
#include "json_report.h"
#include "pe_tables.h"

#include "version.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Status 2 covers more than a bad command line: wmain also returns it when the JSON file cannot be
// written, which happens after the checks have run and been printed.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

constexpr const char kUsage[] =
    "usage: vucheck PLUGIN.dll [options]\n"
    "  --level 1|2|3     how deep: 1 the interface, 2 behaviour (default), 3 living in a host\n"
    "  --only PATTERN    only the checks whose names match (* and ?; without them, a part of\n"
    "                    the name; several patterns separated by commas)\n"
    "  --seed N          fixes every random choice; every run prints the seed it used\n"
    "  --timeout-ms N    time limit for each check's process (default 10000)\n"
    "  --json FILE       also write the results as JSON\n"
    "  --only-failed     print only the checks that fell short, and the summary\n"
    "  --list            print the checks and what each one checks\n"
    "exit status: 0 nothing failed, 1 something failed, 2 bad argument or no DLL\n";

// The initial values are what a run uses when an option is absent. ReadOptions overwrites them as
// it goes, so when an option that sets a value is repeated, the last one wins, except --only,
// whose patterns add up.
struct Options {
    std::wstring plugin;
    int level = 2;
    std::vector<std::string> only;
    // Tells "--seed 0" from no --seed at all, because 0 is a legal seed. When it is false, wmain
    // makes up a seed.
    bool seedGiven = false;
    unsigned seed = 0;
    unsigned timeoutMs = 10000;
    std::wstring json;
    bool onlyFailed = false;
    bool list = false;
    std::string child; // the hidden child mode: run this one check
};

// Converts in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so no terminating zero is counted and the string has exactly the converted bytes.
// Empty text returns early because WideCharToMultiByte treats a length of 0 as an error.
std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

[[noreturn]] void BadArgument(const std::string& line) {
    std::fprintf(stderr, "vucheck: %s\n", line.c_str());
    std::exit(kExitBadInput);
}

// Accepts plain decimal digits only, so "+5", "-1" and " 5" are refused. Ten digits at most keep
// the sum below 10^10, which cannot overflow 64 bits before it is compared with `max`; `max`
// itself must fit an unsigned. `value` is left alone when the answer is false.
bool ReadNumber(const std::wstring& text, unsigned long long max, unsigned& value) {
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long number = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        number = number * 10 + static_cast<unsigned>(c - L'0');
    }
    if (number > max)
        return false;
    value = static_cast<unsigned>(number);
    return true;
}

Options ReadOptions(int count, wchar_t** args) {
    Options options;
    for (int i = 1; i < count; ++i) {
        const std::wstring arg = args[i];
        // Advances the loop's own index, so the value is not read again as an argument. Whatever
        // follows is taken as the value, even if it starts with "--".
        auto value = [&]() -> std::wstring {
            if (i + 1 >= count)
                BadArgument(Utf8(arg) + " needs a value");
            return args[++i];
        };
        unsigned number = 0;
        if (arg == L"--help" || arg == L"-h") {
            std::fputs(kUsage, stdout);
            std::exit(kExitPassed);
        } else if (arg == L"--list") {
            options.list = true;
        } else if (arg == L"--only-failed") {
            options.onlyFailed = true;
        } else if (arg == L"--level") {
            // Held in a variable because each call of value() consumes another argument; calling
            // it again for the error text would quote the wrong one.
            const std::wstring level = value();
            if (!ReadNumber(level, 3, number) || number < 1)
                BadArgument("--level takes 1, 2 or 3, not \"" + Utf8(level) + "\"");
            options.level = static_cast<int>(number);
        } else if (arg == L"--seed") {
            const std::wstring seed = value();
            if (!ReadNumber(seed, 0xffffffffULL, options.seed))
                BadArgument("--seed takes a number from 0 to 4294967295, not \"" + Utf8(seed) +
                            "\"");
            options.seedGiven = true;
        } else if (arg == L"--timeout-ms") {
            const std::wstring timeout = value();
            // The number goes straight into the options before the lower bound is tested. That
            // does no harm, since BadArgument ends the process.
            if (!ReadNumber(timeout, 3600000, options.timeoutMs) || options.timeoutMs < 100)
                BadArgument("--timeout-ms takes 100 to 3600000, not \"" + Utf8(timeout) + "\"");
        } else if (arg == L"--only") {
            std::string patterns = Utf8(value());
            // Splits at commas and drops empty pieces: "a,,b" gives "a" and "b". The <= lets a
            // trailing comma, or an empty string, run one last round that finds no comma and
            // leaves the loop.
            for (size_t start = 0; start <= patterns.size();) {
                const size_t comma = patterns.find(',', start);
                const std::string one = patterns.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!one.empty())
                    options.only.push_back(one);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            if (options.only.empty())
                BadArgument("--only needs a pattern");
        } else if (arg == L"--json") {
            options.json = value();
        } else if (arg == L"--child") {
            options.child = Utf8(value());
        } else if (arg.size() > 1 && arg[0] == L'-' && arg[1] == L'-') {
            // Two leading dashes mark an option, so "--" alone is refused here, while an unknown
            // argument with a single dash, such as "-x", falls through and is taken as the plug-in
            // path.
            BadArgument("unknown option " + Utf8(arg) + " (--help lists them)");
        } else if (options.plugin.empty()) {
            options.plugin = arg;
        } else {
            BadArgument("one plug-in at a time: \"" + Utf8(arg) + "\" is a second one");
        }
    }
    return options;
}

// Matches the whole name, case included. A '*' is tried first as matching nothing, then as
// swallowing one character and staying in force. For "a*c" against "abc", 'a' matches, '*' as
// nothing fails on 'c' against 'b', then it swallows 'b', 'c' matches 'c', and both strings end
// together.
bool GlobMatches(const char* pattern, const char* name) {
    if (!*pattern)
        return !*name;
    if (*pattern == '*')
        return GlobMatches(pattern + 1, name) || (*name && GlobMatches(pattern, name + 1));
    return *name && (*pattern == '?' || *pattern == *name) && GlobMatches(pattern + 1, name + 1);
}

// The level is tested first, so --only cannot bring in a check above --level. A pattern without
// wildcards may match anywhere in the name, but one with them must cover all of it: "ab" selects
// "xaby", "ab*" does not.
bool Selected(const Options& options, const CheckEntry& check) {
    if (check.level > options.level)
        return false;
    if (options.only.empty())
        return true;
    for (const std::string& pattern : options.only) {
        const bool wild = pattern.find_first_of("*?") != std::string::npos;
        if (wild ? GlobMatches(pattern.c_str(), check.name)
                 : std::string(check.name).find(pattern) != std::string::npos)
            return true;
    }
    return false;
}

// Obeys --level and --only like a real run, so at the default level the list leaves out level 3.
void ListChecks(const Options& options) {
    for (const CheckEntry& check : kChecks)
        if (Selected(options, check))
            std::printf("%-16s level %d  %s\n", check.name, check.level, check.what);
}

// The plug-in path in full, or the run ends with status 2 saying why not.
std::wstring CheckedPluginPath(const std::wstring& given) {
    if (given.empty())
        BadArgument("which plug-in? (usage: vucheck PLUGIN.dll [options]; --help for more)");
    wchar_t full[MAX_PATH * 2];
    const DWORD length = GetFullPathNameW(given.c_str(), MAX_PATH * 2, full, nullptr);
    // GetFullPathNameW returns 0 on failure and the size it would need when the buffer is too
    // small, so both cases have to be caught before `full` is used.
    if (!length || length >= MAX_PATH * 2)
        BadArgument(Utf8(given) + ": not a usable path");
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        BadArgument(Utf8(given) + ": no such file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        BadArgument(Utf8(given) + ": is a folder, not a DLL");
    // The tables are thrown away; reading them here turns a file that cannot be read as a DLL into
    // one clear message before any child process starts.
    PeTables tables;
    std::string reason;
    if (!ReadPeTables(full, tables, reason))
        BadArgument(Utf8(given) + ": " + reason);
    return full;
}

// A need that ran and did not pass skips the check that builds on it.
std::string UnmetNeed(const CheckEntry& check, const std::vector<CheckResult>& results) {
    // Unused slots are null and end the list. A need that has no result yet, because it was not
    // selected or comes later in the table, does not hold the check back, so a need has to stand
    // before the checks that build on it. Skips spread: a check skipped for its need has not
    // passed either, so those that need it are skipped in turn.
    for (const char* need : check.needs) {
        if (!need)
            break;
        for (const CheckResult& result : results)
            if (std::string(result.check->name) == need && result.verdict != "PASS")
                return need;
    }
    return {};
}

// With --only-failed, a check that passed with warnings prints its WARN lines but no PASS line,
// and the info lines are dropped for every check.
void PrintResult(const CheckResult& result, bool onlyFailed) {
    const bool passed = result.verdict == "PASS";
    if (onlyFailed && passed && result.warnings.empty())
        return;
    if (!passed || !onlyFailed) {
        if (result.reason.empty())
            std::printf("%-7s %s\n", result.verdict.c_str(), result.check->name);
        else
            std::printf("%-7s %s: %s\n", result.verdict.c_str(), result.check->name,
                        result.reason.c_str());
    }
    for (const std::string& warning : result.warnings)
        std::printf("WARN    %s: %s\n", result.check->name, warning.c_str());
    if (!onlyFailed)
        for (const std::string& info : result.infos)
            std::printf("        %s: %s\n", result.check->name, info.c_str());
    // Output to a pipe or file is buffered, so without this the result would not show until much
    // later, perhaps after a long check that follows.
    std::fflush(stdout);
}

// An existing file is emptied on opening, so a failed write does not leave the old contents
// behind. The bytes go out as they are, with no newline translation, and a short write counts as
// failure.
bool WriteFileWhole(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
                                nullptr) &&
                      written == text.size();
    CloseHandle(file);
    return done;
}

// The child's whole life: run one check, report, end. Both paths leave through ReportResultAndEnd,
// so control never comes back to wmain. The generator is seeded afresh here, which makes a check's
// random sequence depend on the seed alone and not on which other checks were selected.
[[noreturn]] void RunChild(const Options& options) {
    StartChildSide();
    const CheckEntry* check = FindCheck(options.child);
    if (!check)
        ReportResultAndEnd("SKIP", "no check of that name");
    CheckContext context{options.plugin, options.seed, std::mt19937(options.seed)};
    const Finding finding = check->run(context);
    const char* verdict = finding.verdict == Verdict::Pass   ? "PASS"
                          : finding.verdict == Verdict::Fail ? "FAIL"
                                                             : "SKIP";
    ReportResultAndEnd(verdict, finding.reason);
}

// Consoles are character devices, while a redirection to a file or a pipe gives another type. The
// NUL device also counts as a character device.
bool OnTerminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

} // namespace

int wmain(int count, wchar_t** args) {
    const Options options = ReadOptions(count, args);
    // Comes before everything else, so a child neither prints the header nor repeats the tests on
    // the plug-in path.
    if (!options.child.empty())
        RunChild(options);
    // Handled before the path is checked, so --list works without naming a plug-in.
    if (options.list) {
        ListChecks(options);
        return kExitPassed;
    }
    RunSettings settings;
    settings.plugin = CheckedPluginPath(options.plugin);
    // The process id goes into the upper half, so two runs started within the same clock tick
    // still get different seeds. Every child of this run is given the same one, and the header
    // prints it so that the run can be repeated.
    settings.seed = options.seedGiven ? options.seed
                                      : GetTickCount() ^ (GetCurrentProcessId() << 16);
    settings.timeoutMs = options.timeoutMs;
    settings.progress = OnTerminal();
    std::vector<const CheckEntry*> chosen;
    for (const CheckEntry& check : kChecks)
        if (Selected(options, check))
            chosen.push_back(&check);
    // Without this, a mistyped pattern would run nothing, report no failure and exit with status
    // 0.
    if (chosen.empty())
        BadArgument("no check at level " + std::to_string(options.level) +
                    " matches --only (--list shows them)");
    const std::string plugin = Utf8(settings.plugin);
    std::printf("vucheck %s: %s, level %d, seed %u (--seed %u repeats this run)\n", VU_VERSION,
                plugin.c_str(), options.level, settings.seed, settings.seed);
    std::fflush(stdout);

    std::vector<CheckResult> results;
    int passed = 0, failed = 0, skipped = 0;
    for (const CheckEntry* check : chosen) {
        CheckResult result;
        const std::string need = UnmetNeed(*check, results);
        if (!need.empty()) {
            // Set by hand because no child ran to fill in the result; PrintResult and UnmetNeed
            // both read the check's name through it.
            result.check = check;
            result.verdict = "SKIP";
            result.reason = "needs " + need + ", which did not pass";
        } else {
            result = RunCheckInChild(*check, settings);
        }
        PrintResult(result, options.onlyFailed);
        passed += result.verdict == "PASS";
        failed += IsFailure(result);
        skipped += result.verdict == "SKIP";
        // Kept in the order run, for UnmetNeed to search on later rounds and for the JSON report
        // at the end.
        results.push_back(result);
    }
    if (skipped)
        std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    else
        std::printf("%d passed, %d failed\n", passed, failed);
    // The report is built only when a file was asked for. If it cannot be written, status 2 takes
    // the place of 0 or 1, though the summary above has already been printed.
    if (!options.json.empty() &&
        !WriteFileWhole(options.json, ResultsAsJson(plugin, options.level, settings.seed, results))) {
        std::fprintf(stderr, "vucheck: %s: the JSON file could not be written\n",
                     Utf8(options.json).c_str());
        return kExitBadInput;
    }
    return failed ? kExitFailed : kExitPassed;
}
