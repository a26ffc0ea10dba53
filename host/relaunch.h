// Under Wine with PulseAudio the sound server holds 30 ms of what the host
// plays, whatever the host asks for, and a machine busy on every core runs
// that dry. Only libpulse's PULSE_LATENCY_MSEC enlarges it, and libpulse
// reads it from the Unix environment, which a Windows program reaches only by
// starting a Unix process (a Wine program started by CreateProcess inherits
// its parent's Unix environment, not its Windows one). So a host that plays
// runs itself once more that way, with the setting, and waits for it.
#pragma once

// Under Wine, for a host started from a Unix shell (whose Windows
// environment is the Unix one) with no PULSE_LATENCY_MSEC in it: runs this host again with the same arguments
// and PULSE_LATENCY_MSEC=200, waits for it and returns true with its exit
// status. Meanwhile an interrupt (Ctrl-C, SIGINT) of this host's is passed on
// to it; a second one ends both. False, having started nothing, elsewhere
// or when the second host could not be started.
bool RunAgainWithLargerBuffer(int argc, const char* const* argv, int& status);

// In a host started so (nothing otherwise): from now on an interrupt the
// first host passes on is this one's own, and this host ends at once when
// the first one is gone. True when it was started so; its starting line,
// if any, is the first host's.
bool FollowFirstHost();
