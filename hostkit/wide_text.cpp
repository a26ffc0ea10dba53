/*
 * Converts text between UTF-8 and UTF-16 and shapes it for paths, system messages, terminals and
 * JSON. Both converters ask the system twice, first for the length and then for the text. The
 * path, message and terminal functions build on them, and no state is kept between calls.
 */
#include "wide_text.h"

#include <cstdio>

std::wstring WideText(const std::string& utf8) {
    if (utf8.empty())
        return {};
    // The explicit size keeps a terminating null out of the count and lets embedded nulls through.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

namespace {

std::string Encoded(UINT codePage, const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length,
                        nullptr, nullptr);
    return text;
}

} // namespace

std::string Utf8Text(const std::wstring& wide) {
    return Encoded(CP_UTF8, wide);
}

std::wstring WidePath(const std::string& utf8Path) {
    const std::wstring wide = WideText(utf8Path);
    // MAX_PATH (260) includes the terminating null, so 259 characters pass unchanged and 260 do
    // not. A leading double backslash marks a network or already prefixed path.
    if (wide.size() < MAX_PATH || wide.rfind(L"\\\\", 0) == 0)
        return wide;
    // The \\?\ form takes the path as it is: it must be whole and use backslashes.
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return wide;
    // The measuring call counts the terminating null, the filling call does not; the resize drops
    // it.
    std::wstring full(length, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), length, &full[0], nullptr));
    return L"\\\\?\\" + full;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring();
    // The system allocated this buffer; on failure the pointer is still null, which LocalFree
    // accepts.
    LocalFree(text);
    for (wchar_t& c : message)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    // "Access is denied.\r\n" now ends in a stop and two spaces, and all three go.
    while (!message.empty() && (message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        return "error " + std::to_string(code);
    return Utf8Text(message);
}

void WriteTerminal(DWORD stdHandle, const std::string& utf8) {
    const HANDLE stream = GetStdHandle(stdHandle);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0, written = 0;
    // Succeeds only for a console, which tells it from a file or pipe.
    if (GetConsoleMode(stream, &mode)) {
        const std::wstring wide = WideText(utf8);
        WriteConsoleW(stream, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    WriteFile(stream, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::string HexWord(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string JsonString(const std::string& utf8) {
    std::string quoted = "\"";
    for (char c : utf8) {
        // Unsigned, or UTF-8 bytes from 0x80 up could turn negative and pass for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}
