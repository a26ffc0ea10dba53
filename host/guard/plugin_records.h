// The records the host hands the plug-in to fill or read, each in hostkit's
// guarded bytes: the page after a record can never be reached, so a plug-in
// that goes past its end faults at the first byte too far instead of writing
// over the host's own memory, and the guard names the record it overran.
#pragma once

#include <windows.h>

// A record of `words` zeroed words, for the life of the process. `name` is
// what the guard calls it (a string that lives as long).
LONG* NewPluginRecord(const char* name, int words);
// The same for one of the interface's records (qlx_plugin.h).
template <typename Record> Record* NewPluginRecord(const char* name) {
    return reinterpret_cast<Record*>(NewPluginRecord(name, sizeof(Record) / sizeof(LONG)));
}

// The name of the record that `address` lies past the end of, or nullptr.
const char* RecordOverrunAt(ULONG_PTR address);
