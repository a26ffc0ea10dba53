// The sound server's own capture devices of its outputs ("Monitor of" and
// the output's name, under Wine with PulseAudio or PipeWire), used to tell
// when the outputs render what is played to them.
#pragma once

#include <windows.h>

// Waits, at most `mostMs`, until the monitor of every output has sent audio:
// an output sends its monitor nothing while it is still ahead with what it
// rendered before. Returns at once where the outputs have no monitors (as on
// Windows). COM must be initialised on the calling thread.
void WaitUntilOutputsRender(DWORD mostMs);
