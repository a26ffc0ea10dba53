// vuhost.exe as the end-to-end tests start it: beside this program, its
// output into a file, ended and reported should it hang; and what it printed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct HostRun {
    DWORD status = 0;
    std::string output; // stdout and stderr together
    bool finished = false;
};

std::string BesideThisProgram(const char* name);

// A vuhost.exe started by a test; what it prints goes to a file.
struct StartedHost {
    PROCESS_INFORMATION process{};
    std::string outputPath;
    std::string command;
};

// How a test's vuhost sees its output file: the only stream it has, or its
// stdout and stderr while it has a console of its own, as a host started from
// a terminal with its output redirected does.
enum class Console { None, OwnHidden };

// `args` is UTF-8. `environment`, when given, is a whole environment block
// in place of this program's.
bool StartVuhost(const std::string& args, StartedHost& host, Console console = Console::None,
                 const std::wstring* environment = nullptr);

// Waits for the host to end. One that does not end by itself within
// `limitMs` is a hang: it is ended and reported.
HostRun FinishVuhost(StartedHost& host, DWORD limitMs = 120000);

HostRun RunVuhost(const std::string& args, Console console = Console::None);

std::string Quoted(const std::string& path);
std::vector<std::string> NonEmptyLines(const std::string& text);
std::string LineStartingWith(const std::string& output, const std::string& start);
// The last line the host printed: where its verdict stands.
std::string LastLine(const std::string& output);
std::string ReadWholeFile(const std::string& path);
// The number that follows `label` in `text`; NaN when there is none.
double NumberAfter(const std::string& text, const std::string& label);
// Copies a file from beside this program to `to` (UTF-8); returns `to`.
std::string CopyBesideThisProgram(const char* from, const std::string& to);
