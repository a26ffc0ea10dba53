// The functions the table of checks names, one per check; each runs in a
// child process of its own (see check_table.cpp for what each one checks).
#pragma once

#include "check_table.h"

Finding CheckImports(CheckContext& context);
Finding CheckExports(CheckContext& context);
Finding CheckDllMain(CheckContext& context);
Finding CheckInitRecords(CheckContext& context);
Finding CheckCallsReturn(CheckContext& context);
Finding CheckStdcall(CheckContext& context);
Finding CheckReturnValues(CheckContext& context);
Finding CheckCloseReleases(CheckContext& context);

Finding CheckShowLoop(CheckContext& context);
Finding CheckShowSecond(CheckContext& context);
Finding CheckUpdateBound(CheckContext& context);
Finding CheckBadInput(CheckContext& context);
Finding CheckNullRecords(CheckContext& context);
Finding CheckQuitPassed(CheckContext& context);

Finding CheckLoadCycles(CheckContext& context);
Finding CheckUpdateThreads(CheckContext& context);
Finding CheckHostClasses(CheckContext& context);
Finding CheckNoThreadsLeft(CheckContext& context);
