// The checks vucheck runs, one row each: its name, the level it belongs to,
// how long it runs by design, the checks it needs to have passed first (it is
// skipped otherwise: a fault fails the one check named for it, not everything
// built on top), the line --list prints for it, the clause of the interface
// it judges and whether the interface requires it, the bounds it allows, and
// the function its child process runs.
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
constexpr int kMaxTolerances = 4;

// What the interface says about what a check judges. A shortfall in what it
// requires fails the plug-in; where it leaves the behaviour to the
// implementer or puts the input outside the contract, a shortfall is a
// warning and never counts as a failure.
enum class Clause { Required, LeftOpen, OutsideContract };

// One bound a check allows, printed by --list: "a text at most 1024 bytes".
struct Tolerance {
    const char* what;
    long value;
    const char* unit;
};

struct CheckEntry {
    const char* name;
    int level;
    unsigned runsMs; // how long it takes by design, added to its time limit
    const char* needs[kMaxNeeds];
    std::string what; // its figures taken from the bounds they name (check_bounds.h)
    Clause clause;
    const char* rule; // the interface's rule it judges, in a few words
    Tolerance tolerances[kMaxTolerances];
    CheckFunction run;
};

// How --list, the lines and the JSON name a clause.
const char* ClauseName(Clause clause);

// In the order they run: a check comes after every check it needs.
constexpr int kCheckCount = 18;
extern const CheckEntry kChecks[kCheckCount];

const CheckEntry* FindCheck(const std::string& name);
