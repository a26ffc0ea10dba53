/*
 * Runs one check by starting this same program again with --child and turning what the child
 * prints into a CheckResult. A reader thread cuts the output into lines and files each by its
 * first word in a ChildReport, while the calling thread waits for the process to end or its time
 * limit to pass. Both threads work on that report under its mutex. After waiting for the reader,
 * the calling thread settles the verdict: a passed limit overrides the child's own result line,
 * and an end without such a line is a crash.
 */
#include "check_run.h"

#include "plugin_calls.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace {

// What the reader thread gathers from the child's lines.
struct ChildReport {
    std::mutex lock;
    CheckResult result;
    // While this is false, a child that ended counts as CRASH whatever its exit code, even 0.
    bool gotResult = false;
    std::vector<std::string> running; // exports entered and not left
    bool progressShown = false;
    bool showProgress = false;
    HANDLE pipe = nullptr;
};

// Call with the report's lock held. The 78 blanks cover the longest progress line the table's
// names give: 8 + 15 (no_threads_left) + 2 + 50 = 75 columns.
void ClearProgress(ChildReport& report) {
    if (!report.progressShown)
        return;
    std::printf("\r%-78s\r", "");
    std::fflush(stdout);
    report.progressShown = false;
}

void TakeLine(ChildReport& report, const std::string& line) {
    std::lock_guard<std::mutex> hold(report.lock);
    // The result points into `line`, so copy it before this call ends. A line shorter than the
    // prefix just compares unequal.
    auto after = [&](const char* prefix) -> const char* {
        const size_t length = std::char_traits<char>::length(prefix);
        return line.compare(0, length, prefix) == 0 ? line.c_str() + length : nullptr;
    };
    if (const char* name = after("call ")) {
        report.running.push_back(name);
    } else if (const char* left = after("back ")) {
        // Searches from the newest entry, because calls on different threads may return in another
        // order than they began. A "back" without its "call" changes nothing.
        for (size_t i = report.running.size(); i-- > 0;)
            if (report.running[i] == left) {
                report.running.erase(report.running.begin() + static_cast<long>(i));
                break;
            }
    } else if (const char* warning = after("warn ")) {
        report.result.warnings.push_back(warning);
    } else if (const char* info = after("info ")) {
        report.result.infos.push_back(info);
    } else if (const char* progress = after("progress ")) {
        if (report.showProgress) {
            // Padding to 50 characters makes a short text cover a longer one before it.
            std::printf("\r        %s: %-50.50s", report.result.check->name, progress);
            std::fflush(stdout);
            report.progressShown = true;
        }
    } else if (const char* result = after("result ")) {
        const std::string text = result;
        // "result FAIL no window" gives the verdict FAIL and the reason "no window"; "result PASS"
        // has no blank, so the whole text is the verdict.
        const size_t blank = text.find(' ');
        report.result.verdict = text.substr(0, blank);
        report.result.reason = blank == std::string::npos ? "" : text.substr(blank + 1);
        report.gotResult = true;
    }
    // Anything else is the plug-in's own output: not ours to read.
}

// A line may arrive in pieces, say "resu" and then "lt PASS", so text stays in `pending` until its
// newline comes. The loop ends when the last write end is closed or the read is cancelled.
DWORD WINAPI ReadChildLines(void* context) {
    auto& report = *static_cast<ChildReport*>(context);
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(report.pipe, buffer, sizeof buffer, &got, nullptr) && got) {
        pending.append(buffer, got);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            TakeLine(report, line);
            pending.erase(0, end + 1);
        }
    }
    return 0;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::string Running(const ChildReport& report) {
    return report.running.empty() ? "" : " (" + report.running.back() + " was running)";
}

} // namespace

bool IsFailure(const CheckResult& result) {
    return result.verdict == "FAIL" || result.verdict == "CRASH" || result.verdict == "TIMEOUT";
}

CheckResult RunCheckInChild(const CheckEntry& check, const RunSettings& settings) {
    ChildReport report;
    report.result.check = &check;
    report.showProgress = settings.progress;
    const double start = NowMs();

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
        report.result.verdict = "CRASH";
        report.result.reason = "no pipe for the check's process";
        return report.result;
    }
    // The child needs the write end alone, so the read end is taken out of what it inherits.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + Widen(check.name) +
                           L" --seed " + std::to_wstring(settings.seed) + L" \"" +
                           settings.plugin + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, hence the modifiable buffer; TRUE lets the
    // child inherit the pipe.
    const BOOL started = CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // While the parent held this copy open, ReadFile would not report the end of the pipe after
    // the child had gone.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        report.result.verdict = "CRASH";
        report.result.reason = "the check's process could not be started";
        return report.result;
    }
    CloseHandle(process.hThread);
    report.pipe = readEnd;
    // Reading on a second thread keeps a talkative child from blocking on a full pipe during the
    // wait below.
    HANDLE reader = CreateThread(nullptr, 0, ReadChildLines, &report, 0, nullptr);
    const bool ended = WaitForSingleObject(process.hProcess, settings.timeoutMs + check.runsMs) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    // The pipe closes with the child; the bound is for anything that kept
    // a copy of its end.
    if (WaitForSingleObject(reader, 5000) != WAIT_OBJECT_0)
        CancelIoEx(readEnd, nullptr);
    WaitForSingleObject(reader, 1000);
    CloseHandle(reader);
    CloseHandle(readEnd);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);

    std::lock_guard<std::mutex> hold(report.lock);
    ClearProgress(report);
    CheckResult& result = report.result;
    // Asked first, so a child that reported PASS but then did not exit is still a TIMEOUT.
    if (!ended) {
        result.verdict = "TIMEOUT";
        result.reason = "no result within " + std::to_string(settings.timeoutMs + check.runsMs) + " ms" +
                        Running(report);
    } else if (!report.gotResult) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(exitCode));
        result.verdict = "CRASH";
        result.reason = report.running.empty()
                            ? "the check's process ended without a result, exit code " +
                                  std::string(code)
                            : "the process ended, exit code " + std::string(code) + ", while " +
                                  report.running.back() + " ran: the plug-in ended it";
    }
    result.milliseconds = NowMs() - start;
    return result;
}
