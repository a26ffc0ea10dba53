// The system clock as seconds since 1970, for lines that a reader on the
// Unix side sets beside its own clock (the meter log, the screen watcher).
#pragma once

// To the microsecond where the system has the precise call (Windows 8 on,
// Wine), to its tick elsewhere.
double UnixSecondsNow();
