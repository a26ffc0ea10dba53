// The parent's side: each check in a child process of its own (this same
// program, started again in its hidden child mode), watched with a time
// limit, its report lines collected into one result.
#pragma once

#include "check_table.h"

#include <string>
#include <vector>

struct CheckResult {
    const CheckEntry* check = nullptr;
    std::string verdict; // PASS, FAIL, CRASH, TIMEOUT, SKIP, or WARN where a shortfall only warns
    std::string reason;
    double milliseconds = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
    unsigned run = 1; // of --repeat
};

struct RunSettings {
    std::wstring plugin; // full path
    unsigned seed = 0;
    unsigned timeoutMs = 10000;
    bool progress = false; // on a terminal: progress lines while a check runs
};

CheckResult RunCheckInChild(const CheckEntry& check, const RunSettings& settings);
// --in-process: the check's function called here, on this thread, with no
// time limit; StartInProcess first, once.
void StartInProcess();
CheckResult RunCheckInProcess(const CheckEntry& check, const RunSettings& settings);

// A failure, as the summary and the exit status count it.
bool IsFailure(const CheckResult& result);
