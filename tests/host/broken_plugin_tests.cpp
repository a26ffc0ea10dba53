// vuhost.exe with plug-ins that hang, crash or break the interface, and
// with what a run cannot start without: each ends the run in one line that
// names the export and what happened.
#include "hostkit/wide_text.h"
#include "vuhost_runs.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// --- plug-ins that hang, crash or break the interface ------------------------------

// This program's environment without WINEDLLOVERRIDES: Wine's debugger is
// then started on an unhandled fault, as in a prefix nobody set up for tests,
// where it opens a dialog and the faulting program never ends.
std::wstring EnvironmentWithWinesDebugger() {
    std::wstring block;
    const LPWCH strings = GetEnvironmentStringsW();
    for (const wchar_t* at = strings; *at; at += wcslen(at) + 1)
        if (_wcsnicmp(at, L"WINEDLLOVERRIDES=", 17) != 0)
            block.append(at).push_back(L'\0');
    FreeEnvironmentStringsW(strings);
    block.push_back(L'\0');
    return block;
}

// Each run is started first and all are awaited together: the hangs take
// the guard's five seconds each, and they need not take them in turn.
TEST(HostRun, BrokenPluginsEndTheRunNamingTheExportAndWhatHappened) {
    const std::string folder = Temp().File("plugin-folder");
    CreateDirectoryW(WidePath(folder).c_str(), nullptr);
    const std::string withoutExtension =
        CopyBesideThisProgram("TarvikVUMeter.dll", Temp().File("meter-plugin"));
    struct Case {
        std::string plugin;
        DWORD status;
        std::string says;        // in the last line
        std::string shows = {}; // in some line
    };
    const Case kCases[] = {
        {"broken_hang_update.dll", 3, "vuhost: UpdateSpecValues did not return within 5 s"},
        {"broken_hang_stop.dll", 3, "vuhost: StopVisualProzess did not return within 5 s"},
        {"broken_show_without_loop.dll", 3, "vuhost: ShowDLLQLXWindow took no messages for 5 s"},
        {"broken_crash_init.dll", 3,
         "vuhost: InitQLXDLL crashed: access violation reading 0x00000010"},
        {"broken_crash_update.dll", 3,
         "vuhost: UpdateSpecValues crashed: access violation writing 0x00000010"},
        {"broken_text_word.dll", 3,
         "vuhost: InitQLXDLL left PluginInfo word 1 (its name) at 0x00001234, which points at "
         "no readable text"},
        {"broken_cdecl.dll", 3,
         "vuhost: InitQLXDLL left the stack unbalanced: it took 0 of its 8 argument bytes off "
         "the stack (built as cdecl, not stdcall)"},
        {"broken_dllmain.dll", 3, "the plug-in's start-up failed: its DllMain refused to load"},
        {"broken_dllmain_crash.dll", 3,
         "the plug-in's start-up failed: its DllMain crashed: access violation writing 0x00000010"},
        {"broken_thread_crash.dll", 3,
         "vuhost: a thread of the plug-in's crashed: access violation reading 0x00000010"},
        {"broken_filter_reset.dll", 3,
         "vuhost: UpdateSpecValues crashed: access violation writing 0x00000010"},
        {"broken_exit_init.dll", 3, "vuhost: InitQLXDLL ended the process itself (exit status 0)"},
        {"broken_exit_update.dll", 3,
         "vuhost: UpdateSpecValues ended the process itself (exit status 0)"},
        {"broken_exit_dllmain.dll", 3,
         "vuhost: the plug-in's DllMain (loading) ended the process itself (exit status 0)"},
        {"broken_exit_thread.dll", 3,
         "vuhost: a thread of the plug-in's ended the process itself (exit status 0)"},
        // Its hook, run as the host sends a window of its own a message.
        {"broken_exit_hook.dll", 3,
         "vuhost: the plug-in, outside any call into it, ended the process itself (exit status 0)"},
        {"broken_throw_init.dll", 3,
         "vuhost: InitQLXDLL ended the process itself (exit status 3)"},
        {"broken_settings_overrun.dll", 3,
         "vuhost: InitQLXDLL crashed: writing past the end of the PluginSettings record it was "
         "handed"},
        // Only what is shown of a text is cut short, at 80 characters.
        {"broken_long_name.dll", 0, "updates sent: ",
         "vuhost: plug-in " + std::string(80, 'n') + "... (Broken), version 0.0"},
        {"broken_missing_dependency.dll", 2,
         "it needs vu_absent_dependency.dll, which cannot be found"},
        {folder, 2, "is a folder, not a DLL"},
        // The loader would look for "meter-plugin.dll"; the host loads the file named.
        {withoutExtension, 0, "updates sent: "},
    };
    const std::wstring environment = EnvironmentWithWinesDebugger();
    std::vector<StartedHost> hosts(std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const std::string& plugin = kCases[i].plugin;
        const std::string path =
            plugin.find('\\') == std::string::npos ? BesideThisProgram(plugin.c_str()) : plugin;
        ASSERT_TRUE(StartVuhost("--plugin " + Quoted(path) + " --no-audio --seconds 0.5",
                                hosts[i], Console::None, &environment));
    }
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        const HostRun run = FinishVuhost(hosts[i], 60000);
        EXPECT_TRUE(run.finished) << c.plugin;
        EXPECT_EQ(run.status, c.status) << c.plugin << "\n" << run.output;
        EXPECT_NE(LastLine(run.output).find(c.says), std::string::npos) << c.plugin << "\n"
                                                                        << run.output;
        EXPECT_NE(run.output.find(c.shows), std::string::npos) << c.plugin << "\n" << run.output;
        EXPECT_EQ(run.output.find("page fault"), std::string::npos) << run.output;
    }
}

// A run the system leaves without the thread, the events or the message
// window it needs says so and ends with status 1, before the meter shows.
TEST(HostRun, WhatTheRunCannotStartWithoutEndsItInWords) {
    struct Case {
        const char* plugin; // takes that from the host once loaded
        const char* says;
    };
    const Case kCases[] = {
        {"broken_starve_thread.dll", "vuhost: the metering thread could not be started ("},
        {"broken_starve_event.dll", "vuhost: the metering thread's events could not be made ("},
        {"broken_starve_window.dll", "vuhost: the host's message window could not be made ("},
    };
    for (const Case& c : kCases) {
        StartedHost host;
        ASSERT_TRUE(StartVuhost("--plugin " + Quoted(BesideThisProgram(c.plugin)) +
                                    " --no-audio --seconds 0.5",
                                host));
        const HostRun run = FinishVuhost(host, 60000);
        EXPECT_TRUE(run.finished) << c.plugin;
        EXPECT_EQ(run.status, 1u) << c.plugin << "\n" << run.output;
        EXPECT_EQ(LastLine(run.output).rfind(c.says, 0), 0u) << c.plugin << "\n" << run.output;
        EXPECT_EQ(run.output.find("updates sent"), std::string::npos) << run.output;
    }
}

} // namespace
