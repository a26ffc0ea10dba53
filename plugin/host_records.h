// The records exchanged with the host, as arrays of 32-bit little-endian
// words. The host owns their memory; the module touches only these words.
#pragma once

#include <windows.h>

#include "version.h"

constexpr int kPluginInfoWords = 12;    // 48 bytes
constexpr int kPluginSettingsWords = 2; // 8 bytes
constexpr int kFirstTextWord = 1;
constexpr int kLastTextWord = 11;

constexpr LONG kPluginInfoWord0 = 1;
constexpr LONG kSettingsWord0 = 150; // stored for the host, never read back
constexpr int kSettingsSegmentCountWord = 1;
constexpr int kSpecValuesLevelWord = 1; // the level is the word at byte offset 4

// The texts of PluginInfo words 1 to 11.
constexpr const char* kPluginInfoTexts[kLastTextWord - kFirstTextWord + 1] = {
    "TarvikVUMeter",   // 1: name without blanks
    "Tarvik VU-Meter", // 2: display name
    VU_VERSION,        // 3: version
    "Quellmarr",       // 4: author
    "2003",            // 5: year
    "Sep.",            // 6: month
    "brellowind",      // 7: maker
    // Word 8 is handed out like the others but carries nothing the host
    // names; a short description of the plug-in of our own.
    "VU meter",                        // 8
    "https://tarvik.example.invalid/", // 9: maker's web address (placeholder)
    "vumeter@tarvik.example.invalid",  // 10: maker's e-mail address (placeholder)
    "keine",                           // 11
};
