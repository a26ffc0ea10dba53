#include "x_input.h"

#include "real_input.h"

#include <cstdio>
#include <string>

namespace {

// Wine's own exports for crossing between Unix and Windows file names.
using UnixNameFn = char*(CDECL*)(LPCWSTR);
using DosNameFn = WCHAR*(CDECL*)(const char*);

template <typename Fn> Fn WineExport(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

std::string UnixName(const char* windowsName) {
    const auto toUnix = WineExport<UnixNameFn>("wine_get_unix_file_name");
    WCHAR wide[MAX_PATH];
    if (!toUnix || !MultiByteToWideChar(CP_ACP, 0, windowsName, -1, wide, MAX_PATH))
        return {};
    char* unix = toUnix(wide);
    if (!unix)
        return {};
    std::string name = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return name;
}

// Windows name of the Unix shell, which Wine starts as a Unix process.
std::wstring Shell() {
    const auto toDos = WineExport<DosNameFn>("wine_get_dos_file_name");
    WCHAR* dos = toDos ? toDos("/bin/sh") : nullptr;
    if (!dos)
        return {};
    std::wstring name = dos;
    HeapFree(GetProcessHeap(), 0, dos);
    return name;
}

// A temporary file, by its Windows and its Unix name.
struct TempFile {
    TempFile() {
        char folder[MAX_PATH];
        if (GetTempPathA(MAX_PATH, folder) && GetTempFileNameA(folder, "xdo", 0, windows))
            unix = UnixName(windows);
    }
    ~TempFile() { DeleteFileA(windows); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Exists() const { return GetFileAttributesA(windows) != INVALID_FILE_ATTRIBUTES; }

    char windows[MAX_PATH] = {};
    std::string unix;
};

} // namespace

bool XdoTool(const std::string& arguments, std::string* output, DWORD boundMs) {
    // A Unix process started from Wine has no handle to wait on: the shell
    // removes a marker file once xdotool has returned, and the marker's
    // disappearance is the answer.
    const TempFile marker, printed;
    const std::wstring shell = Shell();
    if (marker.unix.empty() || printed.unix.empty() || shell.empty())
        return false;
    const std::string script =
        "xdotool " + arguments + " >'" + printed.unix + "'; rm -f '" + marker.unix + "'";
    std::wstring command = L"\"" + shell + L"\" -c \"";
    command += std::wstring(script.begin(), script.end());
    command += L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!Eventually([&] { return !marker.Exists(); }, boundMs))
        return false;
    if (output) {
        output->clear();
        if (FILE* file = std::fopen(printed.windows, "rb")) {
            char chunk[256];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
                output->append(chunk, n);
            std::fclose(file);
        }
    }
    return true;
}

bool XWindowOrigin(HWND window, POINT* origin) {
    // Wine names the X window it made for a top-level window in this property.
    const auto id = reinterpret_cast<UINT_PTR>(GetPropA(window, "__wine_x11_whole_window"));
    std::string shellVariables;
    if (!id || !XdoTool("getwindowgeometry --shell " + std::to_string(id), &shellVariables))
        return false;
    long x = 0, y = 0;
    const size_t at = shellVariables.find("\nX=");
    if (at == std::string::npos ||
        std::sscanf(shellVariables.c_str() + at + 1, "X=%ld Y=%ld", &x, &y) != 2)
        return false;
    *origin = {x, y};
    return true;
}

bool XPointerTo(POINT screen) {
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "mousemove %ld %ld", screen.x, screen.y);
    return XdoTool(arguments) && Eventually([&] {
               POINT at{};
               return GetCursorPos(&at) && at.x == screen.x && at.y == screen.y;
           });
}

bool XQuickClick(int button) {
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "mousedown %d mouseup %d", button, button);
    return XdoTool(arguments);
}
