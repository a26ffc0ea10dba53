// The results as JSON, for CI: the plug-in, level and seed, then one object
// per check with its name, result, reason, milliseconds, warnings and figures.
#pragma once

#include "check_run.h"

#include <string>
#include <vector>

std::string ResultsAsJson(const std::string& plugin, int level, unsigned seed,
                          const std::vector<CheckResult>& results);
