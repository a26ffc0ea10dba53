// An exception as the host side's programs name it to a user: vuhost when it
// ends a run for the plug-in, vucheck when a check crashes. Where the fault
// happened is each program's to add (vuhost an address, vucheck a module and
// offset), so the words are the same in both.
#pragma once

#include <windows.h>

#include <string>

// "access violation writing 0x00000010" (the address it tried to reach),
// "integer division by zero", or "exception 0xC0000409" for a code without
// a name here.
std::string FaultText(const EXCEPTION_RECORD& record);

// What the faulting access did, for an access violation that says:
// "reading", "writing" or "executing" (a jump into memory that may not run,
// which data execution prevention stops); nullptr otherwise.
const char* AccessKind(const EXCEPTION_RECORD& record);
