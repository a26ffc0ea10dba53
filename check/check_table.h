// The checks vucheck runs, one row each: its name, the level it belongs to,
// how long it runs by design, the checks it needs to have passed first (it is skipped otherwise: a fault
// fails the one check named for it, not everything built on top), the line
// --list prints for it, with whatever it assumes where the interface leaves
// something open, and the function its child process runs.
#pragma once

#include <random>
#include <string>

enum class Verdict { Pass, Fail, Skip };

struct Finding {
    Verdict verdict;
    std::string reason;
};

inline Finding Pass() {
    return {Verdict::Pass, {}};
}
inline Finding Fail(const std::string& reason) {
    return {Verdict::Fail, reason};
}
inline Finding Skip(const std::string& reason) {
    return {Verdict::Skip, reason};
}

struct CheckContext {
    std::wstring plugin; // full path
    unsigned seed;
    std::mt19937 random;
};

using CheckFunction = Finding (*)(CheckContext&);

constexpr int kMaxNeeds = 3;

struct CheckEntry {
    const char* name;
    int level;
    unsigned runsMs; // how long it takes by design, added to its time limit
    const char* needs[kMaxNeeds];
    const char* what;
    CheckFunction run;
};

// In the order they run: a check comes after every check it needs.
constexpr int kCheckCount = 17;
extern const CheckEntry kChecks[kCheckCount];

const CheckEntry* FindCheck(const std::string& name);
