// What the plug-in says of itself in the PluginInfo record InitQLXDLL fills.
// Each text word is a pointer the host cannot vouch for.
#pragma once

#include "qlx_plugin.h"

#include <windows.h>

#include <cstddef>
#include <string>

// A text the plug-in left in a record, as UTF-8, to show: its first
// kShownTextChars characters and "..." when it is longer. It is read only
// where memory is readable, up to its NUL however far that is; false when the
// word points at no such text.
bool ReadPluginText(LONG word, std::string& text);

constexpr std::size_t kShownTextChars = 80;

// "plug-in NAME (DISPLAY NAME), version V, by AUTHOR", "?" for a word left 0.
// A word that is neither 0 nor text ends the run, naming the word: the
// plug-in has broken its side of the record.
std::string PluginInfoLine(const QlxPluginInfo& info);
