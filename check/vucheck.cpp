// vucheck: runs named checks against a plug-in of this interface, each in a
// child process of its own, and says which it passes. See --help.
#include "check_run.h"
#include "check_support.h"
#include "check_table.h"
#include "child_side.h"
#include "json_report.h"
#include "pe_tables.h"

#include "version.h"

#include "host/text/wide_text.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

constexpr const char kUsage[] =
    "usage: vucheck PLUGIN.dll [options]\n"
    "  --level 1|2|3     how deep: 1 the interface, 2 behaviour (default), 3 living in a host\n"
    "  --only PATTERN    only the checks whose names match, of any level (* and ?; without\n"
    "                    them, a part of the name; several patterns separated by commas)\n"
    "  --seed N          fixes every random choice; every run prints the seed it used\n"
    "  --repeat N        the whole run N times with the one seed; differing verdicts fail\n"
    "  --timeout-ms N    time limit for each check's process (default 10000)\n"
    "  --json FILE       also write the results as JSON\n"
    "  --junit FILE      also write the results as JUnit XML, for CI\n"
    "  --in-process      run the checks in vucheck's own process, one after another and with\n"
    "                    no time limit: for a debugger (a fault stops vucheck there)\n"
    "  --only-failed     print only the checks that fell short, and the summary\n"
    "  --list            print every check of every level: what it checks, the interface's\n"
    "                    clause it judges and the bounds it allows\n"
    "exit status: 0 nothing failed, 1 something failed, 2 bad argument or no DLL\n";

struct Options {
    std::wstring plugin;
    int level = 2;
    std::vector<std::string> only;
    bool seedGiven = false;
    unsigned seed = 0;
    unsigned timeoutMs = 10000;
    unsigned repeat = 1;
    std::wstring json;
    std::wstring junit;
    bool inProcess = false;
    bool onlyFailed = false;
    bool list = false;
    std::string child; // the hidden child mode: run this one check
};

std::string Utf8(const std::wstring& text) {
    return Utf8Text(text);
}

// Every line out is UTF-8 (a console gets it as UTF-16): a plug-in's name in
// any script reads the same in the lines, the JSON and the JUnit file.
void Print(const std::string& text) {
    std::fflush(stdout);
    WriteTerminal(STD_OUTPUT_HANDLE, text);
}

[[noreturn]] void BadArgument(const std::string& line) {
    WriteTerminal(STD_ERROR_HANDLE, "vucheck: " + line + "\n");
    std::exit(kExitBadInput);
}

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
            if (!ReadNumber(timeout, 3600000, options.timeoutMs) || options.timeoutMs < 100)
                BadArgument("--timeout-ms takes 100 to 3600000, not \"" + Utf8(timeout) + "\"");
        } else if (arg == L"--only") {
            std::string patterns = Utf8(value());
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
        } else if (arg == L"--junit") {
            options.junit = value();
        } else if (arg == L"--in-process") {
            options.inProcess = true;
        } else if (arg == L"--repeat") {
            const std::wstring repeat = value();
            if (!ReadNumber(repeat, 1000, options.repeat) || options.repeat < 1)
                BadArgument("--repeat takes 1 to 1000, not \"" + Utf8(repeat) + "\"");
        } else if (arg == L"--child") {
            options.child = Utf8(value());
        } else if (arg.size() > 1 && arg[0] == L'-' && arg[1] == L'-') {
            BadArgument("unknown option " + Utf8(arg) + " (--help lists them)");
        } else if (options.plugin.empty()) {
            options.plugin = arg;
        } else {
            BadArgument("one plug-in at a time: \"" + Utf8(arg) + "\" is a second one");
        }
    }
    return options;
}

bool GlobMatches(const char* pattern, const char* name) {
    if (!*pattern)
        return !*name;
    if (*pattern == '*')
        return GlobMatches(pattern + 1, name) || (*name && GlobMatches(pattern, name + 1));
    return *name && (*pattern == '?' || *pattern == *name) && GlobMatches(pattern + 1, name + 1);
}

// Without --only, the checks of the level and those below; with it, the
// checks it names, whatever their level.
bool Selected(const Options& options, const CheckEntry& check) {
    if (options.only.empty())
        return check.level <= options.level;
    for (const std::string& pattern : options.only) {
        const bool wild = pattern.find_first_of("*?") != std::string::npos;
        if (wild ? GlobMatches(pattern.c_str(), check.name)
                 : std::string(check.name).find(pattern) != std::string::npos)
            return true;
    }
    return false;
}

// Every check of every level (--only narrows it): what it checks, the clause
// it judges and how a shortfall counts, and the bounds it allows.
void ListChecks(const Options& options) {
    std::string out;
    for (const CheckEntry& check : kChecks) {
        if (!options.only.empty() && !Selected(options, check))
            continue;
        out += Printf("%-16s level %d  ", check.name, check.level) + check.what + "\n";
        out += std::string(18, ' ') + "clause: " + check.rule + " (" + ClauseName(check.clause) +
               (check.clause == Clause::Required ? "; a shortfall fails" : "; a shortfall warns") +
               ")\n";
        std::string bounds;
        for (const Tolerance& bound : check.tolerances)
            if (bound.what)
                bounds += (bounds.empty() ? "" : "; ") + Printf("%s %ld", bound.what, bound.value) +
                          (*bound.unit ? " " + std::string(bound.unit) : "");
        if (!bounds.empty())
            out += std::string(18, ' ') + "allows: " + bounds + "\n";
    }
    Print(out);
}

// The plug-in path in full, or the run ends with status 2 saying why not.
std::wstring CheckedPluginPath(const std::wstring& given) {
    if (given.empty())
        BadArgument("which plug-in? (usage: vucheck PLUGIN.dll [options]; --help for more)");
    wchar_t full[MAX_PATH * 2];
    const DWORD length = GetFullPathNameW(given.c_str(), MAX_PATH * 2, full, nullptr);
    if (!length || length >= MAX_PATH * 2)
        BadArgument(Utf8(given) + ": not a usable path");
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        BadArgument(Utf8(given) + ": no such file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        BadArgument(Utf8(given) + ": is a folder, not a DLL");
    PeTables tables;
    std::string reason;
    if (!ReadPeTables(full, tables, reason))
        BadArgument(Utf8(given) + ": " + reason);
    return full;
}

// A need that ran and did not pass skips the check that builds on it.
std::string UnmetNeed(const CheckEntry& check, const std::vector<CheckResult>& results) {
    for (const char* need : check.needs) {
        if (!need)
            break;
        for (const CheckResult& result : results)
            if (std::string(result.check->name) == need && result.verdict != "PASS")
                return need;
    }
    return {};
}

// Where the interface leaves the behaviour open or the input outside its
// contract, a shortfall is a warning: the plug-in is not failed for it.
void JudgeByClause(CheckResult& result) {
    if (result.check->clause == Clause::Required || !IsFailure(result))
        return;
    result.reason = result.verdict + ": " + result.reason + " (" +
                    ClauseName(result.check->clause) + ": a warning, not a failure)";
    result.verdict = "WARN";
}

void PrintResult(const CheckResult& result, bool onlyFailed) {
    const bool passed = result.verdict == "PASS";
    if (onlyFailed && passed && result.warnings.empty())
        return;
    std::string out;
    if (!passed || !onlyFailed)
        out += Printf("%-7s ", result.verdict.c_str()) + result.check->name +
               (result.reason.empty() ? "" : ": " + result.reason) + "\n";
    for (const std::string& warning : result.warnings)
        out += std::string("WARN    ") + result.check->name + ": " + warning + "\n";
    if (!onlyFailed)
        for (const std::string& info : result.infos)
            out += std::string("        ") + result.check->name + ": " + info + "\n";
    Print(out);
}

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

[[noreturn]] void RunChild(const Options& options) {
    StartChildSide();
    const CheckEntry* check = FindCheck(options.child);
    if (!check)
        ReportResultAndEnd("SKIP", "no check of that name");
    CheckContext context{options.plugin, options.seed, std::mt19937(options.seed)};
    const Finding finding = check->run(context);
    SettlePluginThreads();
    const char* verdict = finding.verdict == Verdict::Pass   ? "PASS"
                          : finding.verdict == Verdict::Fail ? "FAIL"
                                                             : "SKIP";
    ReportResultAndEnd(verdict, finding.reason);
}

bool OnTerminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

struct Tally {
    int passed = 0, failed = 0, skipped = 0, warned = 0;
};

Tally Count(const std::vector<CheckResult>& results) {
    Tally tally;
    for (const CheckResult& result : results) {
        tally.passed += result.verdict == "PASS";
        tally.failed += IsFailure(result);
        tally.skipped += result.verdict == "SKIP";
        tally.warned += result.verdict == "WARN";
    }
    return tally;
}

// One run of the chosen checks, in the table's order, each in its child
// process (or in this one, --in-process).
std::vector<CheckResult> RunChecks(const Options& options, const RunSettings& settings,
                                   const std::vector<const CheckEntry*>& chosen, unsigned run) {
    std::vector<CheckResult> results;
    for (const CheckEntry* check : chosen) {
        CheckResult result;
        const std::string need = UnmetNeed(*check, results);
        if (!need.empty()) {
            result.check = check;
            result.verdict = "SKIP";
            result.reason = "needs " + need + ", which did not pass";
        } else {
            result = options.inProcess ? RunCheckInProcess(*check, settings)
                                       : RunCheckInChild(*check, settings);
        }
        JudgeByClause(result);
        result.run = run;
        PrintResult(result, options.onlyFailed);
        results.push_back(result);
    }
    const Tally tally = Count(results);
    Print(Printf("%d passed, %d failed", tally.passed, tally.failed) +
          (tally.skipped ? Printf(", %d skipped", tally.skipped) : "") +
          (tally.warned ? Printf(", %d only warned", tally.warned) : "") + "\n");
    return results;
}

// The checks whose verdict was not the same in every run, as
// "show_loop: PASS, FAIL, PASS"; "" when every run agreed.
std::string DifferingVerdicts(const std::vector<std::vector<CheckResult>>& runs) {
    std::string differing;
    for (size_t i = 0; i < runs[0].size(); ++i) {
        std::string verdicts;
        bool same = true;
        for (const std::vector<CheckResult>& run : runs) {
            same = same && run[i].verdict == runs[0][i].verdict;
            verdicts += (verdicts.empty() ? "" : ", ") + run[i].verdict;
        }
        if (!same)
            differing += std::string(differing.empty() ? "" : "; ") + runs[0][i].check->name +
                         ": " + verdicts;
    }
    return differing;
}

} // namespace

int wmain(int count, wchar_t** args) {
    const Options options = ReadOptions(count, args);
    if (!options.child.empty())
        RunChild(options);
    if (options.list) {
        ListChecks(options);
        return kExitPassed;
    }
    RunSettings settings;
    settings.plugin = CheckedPluginPath(options.plugin);
    settings.seed = options.seedGiven ? options.seed
                                      : GetTickCount() ^ (GetCurrentProcessId() << 16);
    settings.timeoutMs = options.timeoutMs;
    settings.progress = OnTerminal();
    std::vector<const CheckEntry*> chosen;
    for (const CheckEntry& check : kChecks)
        if (Selected(options, check))
            chosen.push_back(&check);
    if (chosen.empty())
        BadArgument("no check matches --only (--list shows them)");
    const std::string plugin = Utf8(settings.plugin);
    Print(Printf("vucheck %s: ", VU_VERSION) + plugin +
          Printf(", level %d, seed %u (--seed %u repeats this run)%s\n", options.level,
                 settings.seed, settings.seed, options.inProcess ? ", in vucheck's own process" : ""));
    if (options.inProcess)
        StartInProcess();

    std::vector<std::vector<CheckResult>> runs;
    for (unsigned run = 1; run <= options.repeat; ++run) {
        if (options.repeat > 1)
            Print(Printf("run %u of %u\n", run, options.repeat));
        runs.push_back(RunChecks(options, settings, chosen, run));
    }
    std::vector<CheckResult> all;
    for (const std::vector<CheckResult>& run : runs)
        all.insert(all.end(), run.begin(), run.end());
    const std::string differing = DifferingVerdicts(runs);
    if (options.repeat > 1)
        Print(differing.empty()
                  ? Printf("%u runs with seed %u: the same verdicts each time\n", options.repeat,
                           settings.seed)
                  : Printf("%u runs with seed %u: the verdicts differed: ", options.repeat,
                           settings.seed) +
                        differing + "\n");
    if (!options.json.empty() &&
        !WriteFileWhole(options.json, ResultsAsJson(plugin, options.level, settings.seed, all))) {
        BadArgument(Utf8(options.json) + ": the JSON file could not be written");
    }
    if (!options.junit.empty() &&
        !WriteFileWhole(options.junit, ResultsAsJunit(plugin, settings.seed, all))) {
        BadArgument(Utf8(options.junit) + ": the JUnit file could not be written");
    }
    return Count(all).failed || !differing.empty() ? kExitFailed : kExitPassed;
}
