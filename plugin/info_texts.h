// This plug-in's own texts for PluginInfo, one per text word, in the
// header's order (QlxInfoText). The layout of the record is the interface's.
#pragma once

#include "qlx_plugin.h"
#include "version.h"

constexpr const char* kPluginInfoTexts[QLX_TEXT_COUNT] = {
    "TarvikVUMeter",   // name without blanks
    "Tarvik VU-Meter", // display name
    VU_VERSION,        // version
    "Quellmarr",       // author
    "2003",            // year
    "Sep.",            // month
    "brellowind",      // maker
    // Handed out like the others but named by no host: a short description
    // of the plug-in of our own.
    "VU meter",
    "https://tarvik.example.invalid/", // maker's web address (placeholder)
    "vumeter@tarvik.example.invalid",  // maker's e-mail address (placeholder)
    "keine",                           // remark
};
