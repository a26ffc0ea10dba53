/*
 * Runs one check and turns what it reports into a CheckResult, in a child process or on the
 * calling thread. A child is started suspended, put in a job and resumed; one thread then parses
 * its report lines into a shared ChildReport while another empties the plug-in's own output. The
 * parent waits out the time limit, ends what is left in the job, waits for both threads and then
 * settles the verdict from the exit code and the lines. In-process runs feed the same parser
 * through a callback but take the verdict from the check's return value.
 */
#include "check_run.h"

#include "check_support.h"
#include "child_side.h"
#include "plugin_calls.h"

#include "hostkit/scoped.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <mutex>

namespace {

// What the reader thread gathers from the child's lines.
struct ChildReport {
    // Held by TakeLine for each line and by RunCheckInChild while it settles the verdict, as the
    // reader may still be alive then. The pipe is set before the reader starts.
    std::mutex lock;
    CheckResult result;
    bool gotResult = false;
    std::vector<std::string> running; // exports entered and not left
    bool progressShown = false;
    bool showProgress = false;
    HANDLE pipe = nullptr;
};

// Overwrites the line with 78 columns of blanks between two carriage returns, so the next print
// starts at column 0. RunCheckInChild calls it with the lock held.
void ClearProgress(ChildReport& report) {
    if (!report.progressShown)
        return;
    std::printf("\r%-78s\r", "");
    std::fflush(stdout);
    report.progressShown = false;
}

// Sorts a line by its first word, blank included, so "callback" is not taken for "call ". The lock
// is held for the whole line.
void TakeLine(ChildReport& report, const std::string& line) {
    std::lock_guard<std::mutex> hold(report.lock);
    auto after = [&](const char* prefix) -> const char* {
        const size_t length = std::char_traits<char>::length(prefix);
        return line.compare(0, length, prefix) == 0 ? line.c_str() + length : nullptr;
    };
    if (const char* name = after("call ")) {
        report.running.push_back(name);
    } else if (const char* left = after("back ")) {
        // Searches from the newest entry, so a nested call of the same export is matched innermost
        // first: with A, B, A running, "back A" removes the last A. Testing before counting down
        // still tries index 0 and ends at once on an empty list.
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
            std::printf("\r        %s: %-50.50s", report.result.check->name, progress);
            std::fflush(stdout);
            report.progressShown = true;
        }
    } else if (const char* result = after("result ")) {
        const std::string text = result;
        // "FAIL too slow" gives the verdict FAIL and the reason "too slow". A bare "PASS" has no
        // blank, so substr takes it whole and the reason is empty.
        const size_t blank = text.find(' ');
        report.result.verdict = text.substr(0, blank);
        report.result.reason = blank == std::string::npos ? "" : text.substr(blank + 1);
        report.gotResult = true;
    }
    // Anything else is the plug-in's own output: not ours to read.
}

// Reads until ReadFile fails, as it does once the last write end is closed. A line cut in two by
// the buffer waits in pending and is joined by the next read; one that never gets its newline is
// dropped.
DWORD WINAPI ReadChildLines(void* context) {
    auto& report = *static_cast<ChildReport*>(context);
    std::string pending;
    size_t scanned = 0; // no line end before this: each byte is looked at once
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(report.pipe, buffer, sizeof buffer, &got, nullptr) && got) {
        pending.append(buffer, got);
        size_t begin = 0;
        for (size_t end; (end = pending.find('\n', scanned)) != std::string::npos;) {
            std::string line = pending.substr(begin, end - begin);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            TakeLine(report, line);
            begin = scanned = end + 1;
        }
        // Parsed lines go in one erase. What stays holds no newline, so the next search starts at
        // its end: if "ba" is left over, scanned becomes 2.
        pending.erase(0, begin);
        scanned = pending.size();
    }
    return 0;
}

// What the plug-in writes to stdout and stderr: read as it comes and let go,
// so a plug-in that writes without end never blocks on a full pipe.
struct PluginOutput {
    HANDLE pipe = nullptr;
    unsigned long long bytes = 0;
};

DWORD WINAPI DrainPluginOutput(void* context) {
    auto& output = *static_cast<PluginOutput*>(context);
    std::vector<char> buffer(65536);
    DWORD got = 0;
    while (ReadFile(output.pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got)
        output.bytes += got;
    return 0;
}

// Copies byte by byte without decoding, so it suits ASCII text such as the check names.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::string Running(const ChildReport& report) {
    return report.running.empty() ? "" : " (" + report.running.back() + " was running)";
}

// A pipe whose write end the child inherits and whose read end stays here.
bool ChildPipe(ScopedHandle& readEnd, ScopedHandle& writeEnd) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    if (!CreatePipe(&readEnd.handle, &writeEnd.handle, &inherited, 0))
        return false;
    // CreatePipe made both ends inheritable; this takes the read end back, so the child gets the
    // write end alone.
    SetHandleInformation(readEnd.handle, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Every process the check's process starts joins its job, and the job ends
// them all with the check.
HANDLE KillOnCloseJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// The job's processes still running, the check's own included.
DWORD ProcessesInJob(HANDLE job) {
    // A null job or a failed query counts as 0, and the caller then gives no warning about
    // processes left running.
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!job || !QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                           sizeof accounting, nullptr))
        return 0;
    return accounting.ActiveProcesses;
}

} // namespace

namespace {

ChildReport* inProcessReport = nullptr; // the check running --in-process

void TakeInProcessLine(void*, const std::string& line) {
    if (inProcessReport)
        TakeLine(*inProcessReport, line);
}

} // namespace

void StartInProcess() {
    StartInProcessSide(TakeInProcessLine, nullptr);
}

// A verdict from a result line would be overwritten by the returned Finding; the callback matters
// here for warnings, infos and progress. inProcessReport points at a local, so it is cleared
// before the return, and one such run goes at a time.
CheckResult RunCheckInProcess(const CheckEntry& check, const RunSettings& settings) {
    ChildReport report;
    report.result.check = &check;
    report.showProgress = settings.progress;
    inProcessReport = &report;
    const double start = NowMs();
    // The generator is seeded anew for each run, so the same seed gives a check the same numbers
    // whichever checks ran before it.
    CheckContext context{settings.plugin, settings.seed, std::mt19937(settings.seed)};
    const Finding finding = check.run(context);
    inProcessReport = nullptr;
    ClearProgress(report);
    CheckResult& result = report.result;
    result.verdict = finding.verdict == Verdict::Pass   ? "PASS"
                     : finding.verdict == Verdict::Fail ? "FAIL"
                                                        : "SKIP";
    result.reason = finding.reason;
    result.milliseconds = NowMs() - start;
    return result;
}

bool IsFailure(const CheckResult& result) {
    return result.verdict == "FAIL" || result.verdict == "CRASH" || result.verdict == "TIMEOUT";
}

CheckResult RunCheckInChild(const CheckEntry& check, const RunSettings& settings) {
    ChildReport report;
    report.result.check = &check;
    report.showProgress = settings.progress;
    const double start = NowMs();

    ScopedHandle reportRead, reportWrite, outputRead, outputWrite;
    if (!ChildPipe(reportRead, reportWrite) || !ChildPipe(outputRead, outputWrite)) {
        report.result.verdict = "CRASH";
        report.result.reason = "no pipe for the check's process";
        return report.result;
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + Widen(check.name) +
                           L" --seed " + std::to_wstring(settings.seed) + L" \"" +
                           settings.plugin + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outputWrite.handle;
    startup.hStdError = outputWrite.handle;
    // The report pipe's handle reaches the child in its environment, which
    // it inherits from here.
    wchar_t reportValue[32];
    std::swprintf(reportValue, 32, L"%lx",
                  static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(reportWrite.handle)));
    SetEnvironmentVariableW(kReportHandleVariable, reportValue);
    ScopedHandle job(KillOnCloseJob());
    PROCESS_INFORMATION process{};
    // Suspended, so that no plug-in code runs before the process is in the job. Handle inheritance
    // is on for the pipes' write ends.
    const BOOL started = CreateProcessW(self, &command[0], nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(kReportHandleVariable, nullptr);
    // The parent's copies of both write ends must go, or the reads would not end with the child
    // and both threads would wait on.
    reportWrite.Close();
    outputWrite.Close();
    if (!started) {
        report.result.verdict = "CRASH";
        report.result.reason = "the check's process could not be started";
        return report.result;
    }
    ScopedHandle child(process.hProcess), childThread(process.hThread);
    // A process that cannot join the job still runs its check, but what it starts is then neither
    // counted nor ended here.
    if (job.Valid() && !AssignProcessToJobObject(job.handle, child.handle))
        job.Close();
    ResumeThread(childThread.handle);
    report.pipe = reportRead.handle;
    PluginOutput output;
    output.pipe = outputRead.handle;
    ScopedHandle reader(CreateThread(nullptr, 0, ReadChildLines, &report, 0, nullptr));
    ScopedHandle drain(CreateThread(nullptr, 0, DrainPluginOutput, &output, 0, nullptr));
    // runsMs makes room for checks that are long by design: with the default limit, update_threads
    // gets 10000 + 10000 = 20000 ms.
    const bool ended =
        WaitForSingleObject(child.handle, settings.timeoutMs + check.runsMs) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(child.handle, 1);
    // TerminateProcess returns before the process is gone, and the exit code below is wanted after
    // its end. For a child that ended by itself this returns at once.
    WaitForSingleObject(child.handle, 5000);
    // What the plug-in started lives no longer than its check.
    const DWORD leftRunning = ended ? ProcessesInJob(job.handle) : 0;
    if (job.Valid())
        TerminateJobObject(job.handle, 1);
    // The pipes close with the last process that holds them; the bound is
    // for one that kept a copy outside the job.
    for (HANDLE thread : {reader.handle, drain.handle})
        if (WaitForSingleObject(thread, 5000) != WAIT_OBJECT_0) {
            // Breaks off a blocked ReadFile, which then fails and lets the thread's loop end.
            CancelSynchronousIo(thread);
            WaitForSingleObject(thread, 1000);
        }
    DWORD exitCode = 0;
    GetExitCodeProcess(child.handle, &exitCode);

    std::lock_guard<std::mutex> hold(report.lock);
    ClearProgress(report);
    CheckResult& result = report.result;
    if (leftRunning)
        result.warnings.push_back(Printf("the plug-in left %lu process(es) of its own running; "
                                         "vucheck ended them with the check",
                                         static_cast<unsigned long>(leftRunning)));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(exitCode));
    if (!ended) {
        // The time limit outranks a result line that did arrive; warnings and infos gathered so
        // far are kept.
        result.verdict = "TIMEOUT";
        result.reason = "no result within " + std::to_string(settings.timeoutMs + check.runsMs) + " ms" +
                        Running(report);
    } else if (!report.gotResult || exitCode != kChildReportedExit) {
        // A result counts only from a process that vucheck itself ended.
        result.verdict = "CRASH";
        // An export still listed was entered and not left: after "call InitQLXDLL" without its
        // "back" line, the reason names InitQLXDLL.
        result.reason = report.running.empty()
                            ? "the check's process ended without a result, exit code " +
                                  std::string(code)
                            : "the process ended, exit code " + std::string(code) + ", while " +
                                  report.running.back() + " ran: the plug-in ended it";
    }
    result.milliseconds = NowMs() - start;
    return result;
}
