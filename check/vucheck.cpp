// vucheck: runs named checks against a plug-in of this interface, each in a
// child process of its own, and says which it passes. See --help.
#include "check_run.h"
#include "check_support.h"
#include "check_table.h"
#include "child_side.h"
#include "json_report.h"
#include "pe_tables.h"

#include "version.h"

#include "hostkit/exit_status.h"
#include "hostkit/option_table.h"
#include "hostkit/wide_text.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The defaults and ranges are written out by hand: a change to Options or kOptionRows has to be
// repeated here.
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
    std::string plugin; // UTF-8, as every text here
    unsigned level = 2;
    std::vector<std::string> only;
    // 0 is a seed like any other, so the number alone cannot tell whether --seed was given.
    bool seedGiven = false;
    unsigned seed = 0;
    unsigned timeoutMs = 10000;
    unsigned repeat = 1;
    std::string json;
    std::string junit;
    bool inProcess = false;
    bool onlyFailed = false;
    bool list = false;
    bool help = false;
    std::string child; // the hidden child mode: run this one check
};

// Every line out is UTF-8 (a console gets it as UTF-16): a plug-in's name in
// any script reads the same in the lines, the JSON and the JUnit file.
void Print(const std::string& text) {
    // Text still buffered in stdout, such as a check's own output with --in-process, goes out
    // first, or it could appear after this line.
    std::fflush(stdout);
    WriteTerminal(STD_OUTPUT_HANDLE, text);
}

// Never returns, so callers can go on as if their test had passed.
[[noreturn]] void BadArgument(const std::string& line) {
    WriteTerminal(STD_ERROR_HANDLE, "vucheck: " + line + "\n");
    std::exit(kExitBadInput);
}

using Row = OptionRow<Options>;
// Each row ties an option to the field of Options it fills. The two numbers of a Whole row are its
// lowest and highest value; RangeWords is how a refusal names them. --seed takes the full range of
// a 32-bit unsigned number, so that any seed printed by a run can be given back.
constexpr Row kOptionRows[] = {
    // The usage at once, whatever follows.
    Row::Switch("--help", &Options::help).Alias("-h").EndsReading(),
    Row::Switch("--list", &Options::list),
    Row::Switch("--only-failed", &Options::onlyFailed),
    Row::Switch("--in-process", &Options::inProcess),
    Row::Whole("--level", &Options::level, 1, 3).RangeWords("1, 2 or 3"),
    Row::Whole("--seed", &Options::seed, 0, 4294967295.0).Given(&Options::seedGiven),
    Row::Whole("--timeout-ms", &Options::timeoutMs, 100, 3600000).RangeWords("100 to 3600000"),
    Row::Whole("--repeat", &Options::repeat, 1, 1000).RangeWords("1 to 1000"),
    Row::CommaList("--only", &Options::only),
    Row::Text("--json", &Options::json),
    Row::Text("--junit", &Options::junit),
    Row::Text("--child", &Options::child),
};
// The one argument that is no option names the plug-in. Whatever follows an
// option that takes a value is its value, and an empty file name writes none.
constexpr OptionGrammar<Options> kGrammar{&Options::plugin, true, true};

// The words for a refused command line, without the "vucheck: " that BadArgument puts in front.
// None gives an empty text.
std::string RefusalText(const OptionProblem& problem) {
    switch (problem.fault) {
    case OptionFault::UnknownOption:
        return "unknown option " + problem.option + " (--help lists them)";
    case OptionFault::UnknownArgument:
        return "one plug-in at a time: \"" + problem.value + "\" is a second one";
    case OptionFault::MissingValue:
        return problem.option + " needs a value";
    case OptionFault::EmptyValue:
        return problem.option + " needs a pattern";
    case OptionFault::BadNumber:
    case OptionFault::BadChoice:
        return problem.option + " takes " + problem.takes + ", not \"" + problem.value + "\"";
    case OptionFault::None:
        break;
    }
    return {};
}

Options ReadCommandLine(int count, wchar_t** args) {
    const Utf8Arguments arguments(count, args);
    Options options;
    OptionProblem problem;
    if (!ReadOptions(arguments.Count(), arguments.Values(), kOptionRows, kGrammar, options,
                     problem))
        BadArgument(RefusalText(problem));
    // Help ends the run here with success, before anything asks for a plug-in.
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::exit(kExitOk);
    }
    return options;
}

// Matches the whole name, upper and lower case distinct, by recursion on the rest of both strings.
// A '*' either stands for nothing, and the pattern moves on, or takes one character of the name
// and stays. With "show*" and "show_loop" the four letters match one by one, the '*' takes "_loop"
// a character at a time, and then the empty pattern meets the empty name: a match.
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
        return check.level <= static_cast<int>(options.level);
    for (const std::string& pattern : options.only) {
        // A pattern without wildcards may sit anywhere in the name, one with them must fit all of
        // it: "loop" selects show_loop, "loop*" does not, "*loop" does.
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
        // Selected goes by the level when there is no --only, which would cut the list short, so
        // it is asked only when patterns were given.
        if (!options.only.empty() && !Selected(options, check))
            continue;
        out += Printf("%-16s level %d  ", check.name, check.level) + check.what + "\n";
        out += std::string(18, ' ') + "clause: " + check.rule + " (" + ClauseName(check.clause) +
               (check.clause == Clause::Required ? "; a shortfall fails" : "; a shortfall warns") +
               ")\n";
        std::string bounds;
        // A tolerance without a name is an unused slot and is passed over. The unit may be empty,
        // but must not be null.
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
std::wstring CheckedPluginPath(const std::string& given) {
    if (given.empty())
        BadArgument("which plug-in? (usage: vucheck PLUGIN.dll [options]; --help for more)");
    wchar_t full[MAX_PATH * 2];
    // On success this returns the length without the closing zero, and when the buffer is too
    // small the size needed with it. So with room for 520 characters, 519 is the longest path that
    // fits, 520 or more means nothing usable was written, and 0 is an error.
    const DWORD length = GetFullPathNameW(WideText(given).c_str(), MAX_PATH * 2, full, nullptr);
    if (!length || length >= MAX_PATH * 2)
        BadArgument(given + ": not a usable path");
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        BadArgument(given + ": no such file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        BadArgument(given + ": is a folder, not a DLL");
    // Only whether the file can be read as a PE image counts here; the tables themselves are
    // dropped.
    PeTables tables;
    std::string reason;
    if (!ReadPeTables(full, tables, reason))
        BadArgument(given + ": " + reason);
    return full;
}

// A need that ran and did not pass skips the check that builds on it.
std::string UnmetNeed(const CheckEntry& check, const std::vector<CheckResult>& results) {
    // The list of needs ends at its first null entry.
    for (const char* need : check.needs) {
        if (!need)
            break;
        // Looks only at results already gathered in this run: a need that was not chosen, or that
        // stands later in the table, holds nothing back. SKIP and WARN are not PASS either, so
        // skips pass down a chain: if A fails, B that needs A is skipped, and so is C that needs
        // B.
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
    // The old verdict has to go into the reason before it is overwritten, so that the line still
    // tells what happened, as in "FAIL: ... a warning, not a failure)".
    result.reason = result.verdict + ": " + result.reason + " (" +
                    ClauseName(result.check->clause) + ": a warning, not a failure)";
    result.verdict = "WARN";
}

void PrintResult(const CheckResult& result, bool onlyFailed) {
    const bool passed = result.verdict == "PASS";
    // With --only-failed a passed check stays silent unless it has warnings; then its warnings are
    // printed without the PASS line. Skipped checks are still shown.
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
    // Replaces a file that is already there, and lets no one else open it while it is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A write cut short counts as a failure too. So does a text too long for a DWORD, because the
    // count written then differs from its real size.
    const bool done =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    CloseHandle(file);
    return done;
}

// The child's whole life: find the check, run it, report, end. ReportResultAndEnd must not return,
// since the code after the first call uses the check that was not found.
[[noreturn]] void RunChild(const Options& options) {
    StartChildSide();
    const CheckEntry* check = FindCheck(options.child);
    if (!check)
        ReportResultAndEnd("SKIP", "no check of that name");
    // The generator starts from the seed itself in each child, so a check draws the same numbers
    // whether it runs alone or after others.
    CheckContext context{WideText(options.plugin), options.seed, std::mt19937(options.seed)};
    const Finding finding = check->run(context);
    // Before the verdict goes out, plug-in threads that have not yet begun, or are about to fault,
    // get the time to do so. Reporting ends the process, and a later fault would go unseen.
    SettlePluginThreads();
    // WARN is not among these words: JudgeByClause makes it from a failure afterwards.
    const char* verdict = finding.verdict == Verdict::Pass   ? "PASS"
                          : finding.verdict == Verdict::Fail ? "FAIL"
                                                             : "SKIP";
    ReportResultAndEnd(verdict, finding.reason);
}

bool OnTerminal() {
    // True for a character device such as a console, false when the output goes to a file or a
    // pipe.
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

struct Tally {
    int passed = 0, failed = 0, skipped = 0, warned = 0;
};

// Expects results that JudgeByClause has been through; before that, a shortfall that should only
// warn would be counted as failed.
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
    // Starts empty in every run, so a need is judged by the same run and not by an earlier one.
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
        // Must come before the result is printed and stored: the needs of later checks and the
        // tally both read the judged verdict.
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
    // Every run adds one result for each chosen check, skipped ones included, in the same order,
    // so index i is the same check in all of them. There is always a first run, as --repeat takes
    // no less than 1.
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
    const Options options = ReadCommandLine(count, args);
    // Comes before everything else: a child runs its one check and never gets to the code below,
    // which would start children again.
    if (!options.child.empty())
        RunChild(options);
    // Listing needs no plug-in, so it is done before the path is checked.
    if (options.list) {
        ListChecks(options);
        return kExitOk;
    }
    RunSettings settings;
    settings.plugin = CheckedPluginPath(options.plugin);
    // The process id goes into the upper 16 bits, so that two runs started within the same clock
    // tick still get different seeds, unless the low halves of their ids agree. With ticks
    // 0x0005A3F0 and id 0x1234 the seed is 0x1231A3F0.
    settings.seed =
        options.seedGiven ? options.seed : GetTickCount() ^ (GetCurrentProcessId() << 16);
    settings.timeoutMs = options.timeoutMs;
    settings.progress = OnTerminal();
    // Chosen once for all runs: DifferingVerdicts relies on each run having the same checks in the
    // same order.
    std::vector<const CheckEntry*> chosen;
    for (const CheckEntry& check : kChecks)
        if (Selected(options, check))
            chosen.push_back(&check);
    if (chosen.empty())
        BadArgument("no check matches --only (--list shows them)");
    const std::string plugin = Utf8Text(settings.plugin);
    Print(Printf("vucheck %s: ", VU_VERSION) + plugin +
          Printf(", level %u, seed %u (--seed %u repeats this run)%s\n", options.level,
                 settings.seed, settings.seed,
                 options.inProcess ? ", in vucheck's own process" : ""));
    // Done once, ahead of the first check, and shared by all the repeated runs.
    if (options.inProcess)
        StartInProcess();

    std::vector<std::vector<CheckResult>> runs;
    for (unsigned run = 1; run <= options.repeat; ++run) {
        if (options.repeat > 1)
            Print(Printf("run %u of %u\n", run, options.repeat));
        runs.push_back(RunChecks(options, settings, chosen, run));
    }
    // Laid end to end in run order, which ResultsAsJunit counts on when it takes the last result's
    // run number for the highest.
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
    // An empty name means no report was asked for. A report that cannot be written ends the
    // program with the bad-argument status, whatever the checks found, and if the JSON fails the
    // JUnit file is not tried.
    if (!options.json.empty() &&
        !WriteFileWhole(
            WideText(options.json),
            ResultsAsJson(plugin, static_cast<int>(options.level), settings.seed, all))) {
        BadArgument(options.json + ": the JSON file could not be written");
    }
    if (!options.junit.empty() &&
        !WriteFileWhole(WideText(options.junit), ResultsAsJunit(plugin, settings.seed, all))) {
        BadArgument(options.junit + ": the JUnit file could not be written");
    }
    // Verdicts that differ between runs fail the whole even where none of them is a failure, as
    // with PASS, SKIP. Warnings and skips alone leave the status at success.
    return Count(all).failed || !differing.empty() ? kExitFailed : kExitOk;
}
