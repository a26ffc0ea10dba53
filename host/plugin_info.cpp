/*
 * Builds the line that introduces the plug-in from pointers the plug-in itself left in its info
 * words. Each word is treated as an untrusted address: the memory behind it is queried before it
 * is read, and the bytes are then converted from the ANSI code page to UTF-8. A zero word shows as
 * "?", while a nonzero one that yields no text ends the run through EndForPlugin.
 */
#include "plugin_info.h"

#include "plugin_guard.h"
#include "plugin_loader.h"
#include "wide_text.h"

#include <iterator>

namespace {

// Counts the terminator, so the longest text accepted has 255 bytes.
constexpr int kMaxPluginTextBytes = 256;

// The PluginInfo words the host shows, in the order its line names them.
struct InfoText {
    int word;
    const char* what;
};
// PluginInfoLine picks the texts by position, so reordering these rows would put them in the wrong
// places.
constexpr InfoText kInfoTexts[] = {{1, "name"}, {2, "display name"}, {3, "version"}, {4, "author"}};

bool Readable(const char* at) {
    MEMORY_BASIC_INFORMATION memory;
    if (!VirtualQuery(at, &memory, sizeof memory) || memory.State != MEM_COMMIT)
        return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Touching a guard page raises an exception even though its protection bits allow reading.
    return (memory.Protect & readable) && !(memory.Protect & PAGE_GUARD);
}

std::string InfoWord(const LONG* info, const InfoText& entry) {
    const LONG value = info[entry.word];
    std::string text = "?";
    if (value && !ReadPluginText(value, text))
        EndForPlugin("InitQLXDLL left PluginInfo word " + std::to_string(entry.word) + " (its " +
                     entry.what + ") at " + HexWord(static_cast<DWORD>(value)) +
                     ", which points at no readable text");
    return text;
}

} // namespace

bool ReadPluginText(LONG word, std::string& text) {
    const char* at =
        reinterpret_cast<const char*>(static_cast<ULONG_PTR>(static_cast<DWORD>(word)));
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::string bytes;
    for (int i = 0; i < kMaxPluginTextBytes; ++i, ++at) {
        // Protection is set per page, so one query covers every byte up to the next boundary. With
        // 4096-byte pages, a text starting 16 bytes before a boundary is checked at its first byte
        // and again at its seventeenth.
        if ((i == 0 || reinterpret_cast<ULONG_PTR>(at) % system.dwPageSize == 0) && !Readable(at))
            return false;
        if (*at == '\0') {
            // The plug-in writes its texts in the system's ANSI code page.
            const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(),
                                                   static_cast<int>(bytes.size()), nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(length), L'\0');
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0],
                                length);
            text = Utf8Text(wide);
            return true;
        }
        bytes += *at;
    }
    return false;
}

std::string PluginInfoLine(const LONG* info) {
    std::string texts[std::size(kInfoTexts)];
    for (std::size_t i = 0; i < std::size(kInfoTexts); ++i)
        texts[i] = InfoWord(info, kInfoTexts[i]);
    return "plug-in " + texts[0] + " (" + texts[1] + "), version " + texts[2] + ", by " + texts[3];
}
