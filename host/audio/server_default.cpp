#include "server_default.h"

#include "hostkit/wide_text.h"

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kWinePulseDevices[] = L"Software\\Wine\\Drivers\\winepulse.drv\\devices";
// The fixed GUIDs of Wine's PulseAudio driver's stand-ins, the end of their
// endpoint ids.
constexpr wchar_t kStandInRenderGuid[] = L"{FD47D9CC-4218-4135-9CE2-0C195C87405B}";
constexpr wchar_t kStandInCaptureGuid[] = L"{25DA76D0-033C-4235-9002-19F48894AC6F}";
// How long the server's tool may take to answer.
constexpr DWORD kAnswerWaitMs = 2000;
constexpr DWORD kAnswerPollMs = 20;

using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The Unix path of a file of this system, from Wine's kernel32; empty elsewhere.
std::string UnixPath(const std::wstring& path) {
    const auto unixFileName = reinterpret_cast<UnixFileNameFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixFileName ? unixFileName(path.c_str()) : nullptr;
    if (!name)
        return std::string();
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// The endpoint GUID Wine gave the server's device `pulseName`, as the text
// at the end of an endpoint id ("{8AAEEF8D-...}"); empty when none.
std::wstring EndpointGuidOf(EDataFlow flow, const std::wstring& pulseName) {
    const std::wstring key = std::wstring(kWinePulseDevices) + L"\\" +
                             (flow == eCapture ? L"1," : L"0,") + pulseName;
    GUID guid{};
    DWORD size = sizeof guid, type = 0;
    HKEY device = nullptr;
    const bool found =
        RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &device) == ERROR_SUCCESS &&
        RegQueryValueExW(device, L"guid", nullptr, &type, reinterpret_cast<BYTE*>(&guid), &size) ==
            ERROR_SUCCESS &&
        type == REG_BINARY && size == sizeof guid;
    if (device)
        RegCloseKey(device);
    if (!found)
        return std::wstring();
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return !end.empty() && text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What `pactl ARGUMENT` prints, its first line. Wine starts a Unix program
// as no process of its own: with none of the caller's handles and nothing to
// wait on. So its answer goes to a file, renamed once written, which is
// looked for a short while.
std::string AskServer(const char* argument) {
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"vu", 0, file))
        return std::string();
    const std::wstring unixFile = WideText(UnixPath(file));
    std::string answer;
    // The shell's quotes hold any name but one with quotes of its own.
    if (!unixFile.empty() && unixFile.find_first_of(L"'\"\\") == std::wstring::npos) {
        std::wstring command = L"/bin/sh -c \"pactl " + WideText(argument) + L" >'" + unixFile +
                               L".part' 2>/dev/null; mv '" + unixFile + L".part' '" + unixFile +
                               L".done'\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &startup, &process)) {
            // No handle to close either: Wine fills in none that is the
            // program's (closing what it left there closes another's).
            if (process.hProcess) {
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
            }
            const std::wstring done = std::wstring(file) + L".done";
            for (DWORD waited = 0; waited < kAnswerWaitMs; waited += kAnswerPollMs) {
                if (FILE* in = _wfopen(done.c_str(), L"rb")) {
                    char line[512] = {};
                    if (std::fgets(line, sizeof line, in))
                        answer = line;
                    std::fclose(in);
                    DeleteFileW(done.c_str());
                    break;
                }
                Sleep(kAnswerPollMs);
            }
        }
    }
    DeleteFileW(file);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    return answer;
}

} // namespace

bool IsServerDefaultStandIn(EDataFlow flow, const std::wstring& id) {
    return UnderWine() && EndsWith(id, flow == eCapture ? kStandInCaptureGuid : kStandInRenderGuid);
}

std::wstring ServerDefaultEndpointId(EDataFlow flow) {
    if (!UnderWine())
        return std::wstring();
    const std::string name = AskServer(flow == eCapture ? "get-default-source" : "get-default-sink");
    if (name.empty())
        return std::wstring();
    const std::wstring guid = EndpointGuidOf(flow, WideText(name));
    if (guid.empty())
        return std::wstring();
    return (flow == eCapture ? L"{0.0.1.00000000}." : L"{0.0.0.00000000}.") + guid;
}
