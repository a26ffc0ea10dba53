// A call into a stdcall function that measures how many bytes of arguments
// the callee took off the stack: stdcall takes them all, cdecl none. The
// stack pointer around the call is what tells, and C++ cannot see it, so a
// small thunk pushes the arguments, calls, reports how far the stack came
// back and then puts the stack right whatever the callee did to it. Only the
// caller that judges the calling convention sees a wrong one.
#pragma once

#include <windows.h>

// Pushes args[count - 1] .. args[0], calls `function`, stores in *popped the
// bytes it removed and returns what it returned.
extern "C" LONG __cdecl CallStdcallCounted(FARPROC function, const LONG* args, int count,
                                           DWORD* popped);
