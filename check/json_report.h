// The results as JSON, for CI: the plug-in, level and seed, then one object
// per check (and run, with --repeat) with its name, result, reason,
// milliseconds, warnings, figures and clause; and the same as JUnit XML, one
// test case per check, a WARN as its output.
#pragma once

#include "check_run.h"

#include <string>
#include <vector>

std::string ResultsAsJson(const std::string& plugin, int level, unsigned seed,
                          const std::vector<CheckResult>& results);

std::string ResultsAsJunit(const std::string& plugin, unsigned seed,
                           const std::vector<CheckResult>& results);
