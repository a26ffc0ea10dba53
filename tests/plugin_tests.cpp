// The plug-in as its host drives it: exports, fixed results, the two records
// it fills, and what survives an unload.
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

struct ExpectedText {
    int word;
    const char* text;
};

// Words 8 to 10 carry texts of our own; only that they are set is checked.
constexpr ExpectedText kNamedTexts[] = {
    {1, "TarvikVUMeter"}, {2, "Tarvik VU-Meter"}, {3, "1.0.0"},  {4, "Quellmarr"}, {5, "2003"},
    {6, "Sep."},          {7, "brellowind"},      {11, "keine"},
};
constexpr int kTextWords[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

void ExpectFilledRecords(const LoadedPlugin& plugin) {
    EXPECT_EQ(plugin.info[0], 1);
    for (const ExpectedText& expected : kNamedTexts) {
        ASSERT_NE(InfoText(plugin.info, expected.word), nullptr) << "word " << expected.word;
        EXPECT_STREQ(InfoText(plugin.info, expected.word), expected.text)
            << "word " << expected.word;
    }
    for (int word : kTextWords) {
        ASSERT_NE(InfoText(plugin.info, word), nullptr) << "word " << word;
        EXPECT_GT(std::strlen(InfoText(plugin.info, word)), 0u) << "word " << word;
    }
    EXPECT_EQ(plugin.settings[0], 150);
    EXPECT_EQ(plugin.settings[1], 7);
}

TEST(PluginExports, NamesAndOrdinalsAreThoseTheHostLinksTo) {
    LoadedPlugin plugin;
    struct Export {
        const char* name;
        WORD ordinal;
    };
    constexpr Export kExports[] = {
        {"CloseQLXDLL", 1},      {"DLLEntryPoint", 2},      {"InitQLXDLL", 3},
        {"ShowDLLQLXWindow", 4}, {"StartVisualProzess", 5}, {"StopVisualProzess", 6},
        {"UpdateSpecValues", 7},
    };
    for (const Export& e : kExports) {
        const FARPROC byName = GetProcAddress(plugin.Module(), e.name);
        const FARPROC byOrdinal = GetProcAddress(plugin.Module(), MAKEINTRESOURCEA(e.ordinal));
        ASSERT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name;
    }
    EXPECT_EQ(GetProcAddress(plugin.Module(), "_InitQLXDLL@8"), nullptr) << "names are undecorated";
}

// Every export returns its fixed value, also when called first, before the
// records exist, with levels out of range and with a null text.
TEST(PluginExports, FixedResultsInAnyOrderAndWithBadLevels) {
    LoadedPlugin plugin;
    const PluginExports& call = plugin.Call();
    EXPECT_EQ(call.StartVisualProzess(), 1);
    EXPECT_EQ(call.StopVisualProzess(), 1);
    EXPECT_EQ(call.CloseQLXDLL(), 1);
    const LONG kLevels[] = {0, 3, 7, 8, -1, 100, INT_MAX, INT_MIN};
    for (LONG level : kLevels) {
        EXPECT_EQ(plugin.Update(level), 0) << "before init, level " << level;
        EXPECT_EQ(plugin.Update(level, "any text"), 0) << "before init, level " << level;
    }
    EXPECT_EQ(call.UpdateSpecValues(nullptr, nullptr), 0) << "null record";
    EXPECT_EQ(plugin.Init(), 1);
    for (LONG level : kLevels)
        EXPECT_EQ(plugin.Update(level), 0) << "after init, level " << level;
    EXPECT_EQ(call.StartVisualProzess(), 1);
    EXPECT_EQ(call.StopVisualProzess(), 1);
    EXPECT_EQ(call.CloseQLXDLL(), 1);
    EXPECT_EQ(call.CloseQLXDLL(), 1);
    EXPECT_EQ(call.InitQLXDLL(nullptr, nullptr), 1) << "null records are skipped";
}

TEST(PluginExports, EntryPointReasonsOtherThanAttachAndDetachChangeNothing) {
    LoadedPlugin plugin;
    ASSERT_EQ(plugin.Init(), 1);
    const char* name = InfoText(plugin.info, 1);
    for (DWORD reason : {DWORD(DLL_THREAD_ATTACH), DWORD(DLL_THREAD_DETACH)})
        EXPECT_EQ(plugin.Call().DLLEntryPoint(nullptr, reason, nullptr), 1);
    // A repeated attach is not a second start-up: the texts stay valid.
    EXPECT_EQ(plugin.Call().DLLEntryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_STREQ(name, "TarvikVUMeter");
}

TEST(PluginRecords, InitFillsBothRecordsWhateverTheyHeld) {
    LoadedPlugin plugin;
    plugin.settings[0] = -5;
    plugin.settings[1] = 12345;
    plugin.info[0] = 77;
    EXPECT_EQ(plugin.Init(), 1);
    ExpectFilledRecords(plugin);
}

TEST(PluginRecords, SecondInitReplacesEveryTextWithAFreshCopy) {
    LoadedPlugin plugin;
    ASSERT_EQ(plugin.Init(), 1);
    LONG first[12];
    std::memcpy(first, plugin.info, sizeof first);
    plugin.settings[0] = plugin.settings[1] = 0;
    EXPECT_EQ(plugin.Init(), 1);
    ExpectFilledRecords(plugin);
    // The first copies were released to the module's heap: another process
    // heap block can't tell us that, but the module's heap can.
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (int word : kTextWords) {
        void* old = reinterpret_cast<void*>(first[word]);
        if (old == reinterpret_cast<void*>(plugin.info[word]))
            continue; // a new block may lie where a released one was
        for (DWORD h = 0; h < count; ++h) {
            PROCESS_HEAP_ENTRY entry{};
            bool inUse = false;
            while (HeapWalk(heaps[h], &entry))
                if (entry.lpData == old && (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY))
                    inUse = true;
            if (inUse)
                ADD_FAILURE() << "old text of word " << word << " is still allocated";
        }
    }
}

TEST(PluginRecords, ZeroedSecondRecordLeavesTheFirstRecordsTextsValid) {
    LoadedPlugin plugin;
    ASSERT_EQ(plugin.Init(), 1);
    LONG first[12];
    std::memcpy(first, plugin.info, sizeof first);
    LONG second[12] = {};
    LONG secondSettings[2] = {};
    EXPECT_EQ(plugin.Call().InitQLXDLL(second, secondSettings), 1);
    for (const ExpectedText& expected : kNamedTexts) {
        EXPECT_STREQ(InfoText(first, expected.word), expected.text);
        EXPECT_STREQ(InfoText(second, expected.word), expected.text);
        EXPECT_NE(first[expected.word], second[expected.word]);
    }
}

// A word holding a pointer the module never handed out is not released to
// its heap (which would corrupt it); the word simply gets a new text.
TEST(PluginRecords, StrayPointersInTheRecordAreNotReleased) {
    LoadedPlugin plugin;
    char hostOwned[] = "owned by the host";
    for (int word : kTextWords)
        plugin.info[word] = reinterpret_cast<LONG>(hostOwned);
    EXPECT_EQ(plugin.Init(), 1);
    ExpectFilledRecords(plugin);
    EXPECT_STREQ(hostOwned, "owned by the host");
    EXPECT_EQ(plugin.Init(), 1) << "the module's heap is still sound";
    ExpectFilledRecords(plugin);
}

// The process heap whose busy blocks include `block`, or 0.
HANDLE HeapHolding(const void* block) {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD h = 0; h < count && h < 64; ++h) {
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[h], &entry))
            if (entry.lpData == block && (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY))
                return heaps[h];
    }
    return nullptr;
}

bool HeapExists(HANDLE heap) {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD h = 0; h < count && h < 64; ++h)
        if (heaps[h] == heap)
            return true;
    return false;
}

// The texts handed to the host live in the module's own heap, which goes with
// the unload; a new load hands out texts from a heap of its own again.
TEST(PluginLifecycle, UnloadTakesTheHandedOutTextsWithIt) {
    LoadedPlugin plugin;
    ASSERT_EQ(plugin.Init(), 1);
    const HANDLE firstHeap = HeapHolding(InfoText(plugin.info, 1));
    ASSERT_NE(firstHeap, nullptr);
    ASSERT_NE(firstHeap, GetProcessHeap()) << "texts come from the module's private heap";
    plugin.Unload();
    EXPECT_FALSE(HeapExists(firstHeap)) << "the first load's heap outlived the unload";
    plugin.Reload();
    ASSERT_EQ(plugin.Init(), 1);
    ExpectFilledRecords(plugin);
    const HANDLE secondHeap = HeapHolding(InfoText(plugin.info, 1));
    EXPECT_NE(secondHeap, nullptr);
    EXPECT_NE(secondHeap, GetProcessHeap());
}

} // namespace
