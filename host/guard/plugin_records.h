// The records the host hands the plug-in to fill or read. Each one ends where
// a page ends and the page after it can never be reached, so a plug-in that
// goes past the end of a record faults at its first byte too far, where the
// guard names it, instead of writing over the host's own memory. What lies
// before a record in its page is room that nothing else uses.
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
