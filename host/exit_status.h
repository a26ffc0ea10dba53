// The demo host's exit statuses, the same through ./vu demo.
#pragma once

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // the run went wrong on the way (a picture not written)
constexpr int kExitBadInput = 2;     // bad arguments, file or plug-in, no display: nothing was run
constexpr int kExitPluginFailed = 3; // the plug-in hung, crashed or broke its contract
// The user pressed Ctrl-C: what a program it ends exits with on a terminal,
// 128 + SIGINT.
constexpr int kExitInterrupted = 130;
