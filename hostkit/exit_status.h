// The exit statuses of the host side's programs: vuhost (the same through
// ./vu demo), vucheck and the soak. Each program uses those that fit it.
#pragma once

constexpr int kExitOk = 0;           // the run went as asked (vucheck: nothing failed)
constexpr int kExitFailed = 1;       // the run went wrong on the way (a picture not written),
                                     // or what was judged fell short
constexpr int kExitBadInput = 2;     // bad arguments, file or plug-in, no display: nothing was run
constexpr int kExitPluginFailed = 3; // vuhost: the plug-in hung, crashed or broke its contract
// The user pressed Ctrl-C: what a program it ends exits with on a terminal,
// 128 + SIGINT.
constexpr int kExitInterrupted = 130;
