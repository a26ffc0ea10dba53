// --scan: WAV files measured one after the other as fast as they can be
// read and run through the meters, with no meter window and no sound. Each
// file gets the summary lines a run gives; --json writes the figures too.
#pragma once

#include "options.h"

// Scans the files the options name; returns the exit status: bad input when
// a file was refused (the others are still scanned), failed when the JSON
// could not be written, interrupted on Ctrl-C, done otherwise.
int RunScan(const HostOptions& options);
