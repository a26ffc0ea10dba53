// The interface's export table and records as the host side's C++ reads
// them: the demo host's loader, vucheck and the tests bind and call through
// this. Every row and word comes from the published header, where the
// interface is written once.
#pragma once

#include "qlx_plugin.h"

#include <cstddef>

struct PluginExportEntry {
    const char* name;
    int ordinal;
    int argumentBytes; // what the function pops, as in its decorated name
    long result;       // the fixed value it returns
};

// Indexes into kExportTable, in ordinal order: kCloseQLXDLL, kDLLEntryPoint, ...
#define VU_EXPORT_INDEX(name, ordinal, argumentBytes, result) k##name,
enum PluginExportIndex : int { QLX_EXPORTS(VU_EXPORT_INDEX) kPluginExportCount };
#undef VU_EXPORT_INDEX

#define VU_EXPORT_ROW(name, ordinal, argumentBytes, result) {#name, ordinal, argumentBytes, result},
constexpr PluginExportEntry kExportTable[kPluginExportCount] = {QLX_EXPORTS(VU_EXPORT_ROW)};
#undef VU_EXPORT_ROW

constexpr bool OrdinalsFollowIndexes() {
    for (int i = 0; i < kPluginExportCount; ++i)
        if (kExportTable[i].ordinal != i + 1)
            return false;
    return true;
}
static_assert(OrdinalsFollowIndexes(), "the export table's rows must stay in ordinal order, from 1");

// The records as arrays of 32-bit words, for code that hands the plug-in raw
// memory (records that end at a page's end) and names what it finds by word.
constexpr int kWordBytes = 4;
constexpr int kPluginInfoWords = sizeof(QlxPluginInfo) / kWordBytes;
constexpr int kPluginSettingsWords = sizeof(QlxPluginSettings) / kWordBytes;
constexpr int kSpecValuesWords = sizeof(QlxSpecValues) / kWordBytes;
constexpr int kFirstTextWord = offsetof(QlxPluginInfo, text) / kWordBytes;
constexpr int kLastTextWord = kFirstTextWord + QLX_TEXT_COUNT - 1;
constexpr int kSettingsSegmentCountWord = offsetof(QlxPluginSettings, segmentCount) / kWordBytes;
constexpr int kSpecValuesLevelWord = offsetof(QlxSpecValues, level) / kWordBytes;
constexpr long kPluginInfoWord0 = QLX_INFO_KIND;
constexpr long kSettingsWord0 = QLX_SETTINGS_RESERVED;
