/*
 * Starts vuhost.exe as a child process with its output sent to a file, waits for it to end, and
 * picks lines and numbers out of what it wrote. Starting and finishing are separate steps, so a
 * test can run several hosts at once or act on one while it runs. Each host that was started has
 * to be finished once, since that is where its handles are closed and its output is read.
 */
#include "vuhost_runs.h"

#include "hostkit/wide_text.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

std::string BesideThisProgram(const char* name) {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string path = exe;
    // Keeps the folder with its last separator. Without any separator, npos + 1 wraps to 0 and the
    // bare name is returned.
    return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

bool StartVuhost(const std::string& args, StartedHost& host, Console console,
                 const std::wstring* environment) {
    // Numbers the output files, so hosts running at the same time do not write over each other.
    static int runs = 0;
    host.outputPath = Temp().File("vuhost-output-" + std::to_string(++runs) + ".txt");
    // The TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output = CreateFileA(host.outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << host.outputPath;
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    DWORD flags = 0;
    if (console == Console::OwnHidden) {
        flags = CREATE_NEW_CONSOLE;
        startup.dwFlags |= STARTF_USESHOWWINDOW; // the console's window stays unmapped
        startup.wShowWindow = SW_HIDE;
    }
    host.command = "\"" + BesideThisProgram("vuhost.exe") + "\" " + args;
    // No CREATE_NO_WINDOW: Wine then gives the host a console of its own in
    // place of the handles passed here, and its output would be lost.
    std::wstring command = WideText(host.command);
    // The block is UTF-16, which CreateProcessW assumes only with this flag.
    if (environment)
        flags |= CREATE_UNICODE_ENVIRONMENT;
    // CreateProcessW may write into the command line, hence the mutable buffer. The TRUE lets the
    // child inherit the output handle.
    const BOOL started = CreateProcessW(
        nullptr, &command[0], nullptr, nullptr, TRUE, flags,
        environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr, nullptr, &startup,
        &host.process);
    // The child holds its own copy, so this one is closed whether or not the start succeeded.
    CloseHandle(output);
    if (!started)
        ADD_FAILURE() << "cannot start " << host.command;
    return started;
}


// Closes the process handles, so the host must not be used for waiting or finishing again.
HostRun FinishVuhost(StartedHost& host, DWORD limitMs) {
    HostRun run;
    run.finished = WaitForSingleObject(host.process.hProcess, limitMs) == WAIT_OBJECT_0;
    if (!run.finished) {
        TerminateProcess(host.process.hProcess, 99);
        // TerminateProcess only requests the end; waiting lets the exit code become final before
        // it is read.
        WaitForSingleObject(host.process.hProcess, 5000);
        ADD_FAILURE() << "vuhost did not end by itself: " << host.command;
    }
    GetExitCodeProcess(host.process.hProcess, &run.status);
    CloseHandle(host.process.hThread);
    CloseHandle(host.process.hProcess);
    // The first host of a session starts Wine's desktop process, which
    // inherits the host's handles and keeps its output file open for writing
    // after the host ended: reading must share writing with it.
    const HANDLE file =
        CreateFileA(host.outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot read " << host.outputPath << ", error " << GetLastError();
        return run;
    }
    char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, which is what ends the loop.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        run.output.append(buffer, got);
    CloseHandle(file);
    return run;
}

HostRun RunVuhost(const std::string& args, Console console) {
    StartedHost host;
    // The failure is already recorded by then; the caller gets a default result.
    if (!StartVuhost(args, host, console))
        return HostRun{};
    return FinishVuhost(host);
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Both \r and \n end a line, so a progress line rewritten in place gives one entry for each state,
// and the empty piece inside \r\n is dropped. The added newline flushes a last line that has no
// ending: "a\r\nb" gives "a" and "b".
std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text + "\n") {
        if (c == '\n' || c == '\r') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// Gives the first match, or an empty string if there is none.
std::string LineStartingWith(const std::string& output, const std::string& start) {
    for (const std::string& line : NonEmptyLines(output))
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

std::string LastLine(const std::string& output) {
    const std::vector<std::string> lines = NonEmptyLines(output);
    return lines.empty() ? std::string() : lines.back();
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    // Shares reading only, so opening fails while another process still has the file open for
    // writing.
    const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot read " << path;
        return text;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}


// Reads the number after the first occurrence of the label: "hold " in "hold 3.5 dB" gives 3.5. A
// missing label or number gives NaN, which fails any EXPECT_NEAR, EXPECT_GE or EXPECT_LE it
// reaches.
double NumberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
    const char* start = text.c_str() + at + label.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    return end == start ? std::numeric_limits<double>::quiet_NaN() : value;
}

std::string CopyBesideThisProgram(const char* from, const std::string& to) {
    // FALSE allows an existing copy to be overwritten. A failed copy is recorded, and the path is
    // returned all the same.
    EXPECT_TRUE(CopyFileW(WideText(BesideThisProgram(from)).c_str(), WidePath(to).c_str(), FALSE))
        << to;
    return to;
}
