#include "plugin_info.h"

#include "plugin_guard.h"

#include "plugin/export_table.h"

#include "hostkit/wide_text.h"

#include <algorithm>
#include <iterator>

namespace {

// Enough of a text's bytes for the characters shown, at up to two bytes a
// character in any ANSI code page.
constexpr std::size_t kShownTextBytes = 2 * kShownTextChars;

// The PluginInfo texts the host shows, in the order its line names them.
struct InfoText {
    int text; // QlxInfoText
    const char* what;
};
constexpr InfoText kInfoTexts[] = {{QLX_TEXT_NAME, "name"},
                                   {QLX_TEXT_DISPLAY_NAME, "display name"},
                                   {QLX_TEXT_VERSION, "version"},
                                   {QLX_TEXT_AUTHOR, "author"}};

bool Readable(const char* at) {
    MEMORY_BASIC_INFORMATION memory;
    if (!VirtualQuery(at, &memory, sizeof memory) || memory.State != MEM_COMMIT)
        return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // PAGE_GUARD is a modifier on top of a readable protection, and touching such a page raises an
    // exception.
    return (memory.Protect & readable) && !(memory.Protect & PAGE_GUARD);
}

std::string InfoWord(const QlxPluginInfo& info, const InfoText& entry) {
    const LONG value = static_cast<LONG>(reinterpret_cast<ULONG_PTR>(info.text[entry.text]));
    std::string text = "?";
    if (value && !ReadPluginText(value, text))
        EndForPlugin("InitQLXDLL left PluginInfo word " +
                     std::to_string(kFirstTextWord + entry.text) + " (its " +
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
    std::size_t length = 0;
    for (const char* end = at;; ++end, ++length) {
        // Protection is uniform within a page, so one query lasts until the next boundary: with
        // 4096-byte pages, a text at 0x10FF0 is probed there and again at 0x11000.
        if ((end == at || reinterpret_cast<ULONG_PTR>(end) % system.dwPageSize == 0) &&
            !Readable(end))
            return false;
        if (*end == '\0')
            break;
    }
    // The plug-in writes its texts in the system's ANSI code page.
    const int taken = static_cast<int>(std::min(length, kShownTextBytes));
    const int chars = MultiByteToWideChar(CP_ACP, 0, at, taken, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, at, taken, &wide[0], chars);
    // Both tests are needed: 100 two-byte characters are 200 bytes, of which 160 are taken, giving
    // exactly 80 characters.
    const bool cut = wide.size() > kShownTextChars || static_cast<std::size_t>(taken) < length;
    if (wide.size() > kShownTextChars)
        wide.resize(kShownTextChars);
    text = Utf8Text(wide) + (cut ? "..." : "");
    return true;
}

std::string PluginInfoLine(const QlxPluginInfo& info) {
    std::string texts[std::size(kInfoTexts)];
    for (std::size_t i = 0; i < std::size(kInfoTexts); ++i)
        texts[i] = InfoWord(info, kInfoTexts[i]);
    return "plug-in " + texts[0] + " (" + texts[1] + "), version " + texts[2] + ", by " + texts[3];
}
