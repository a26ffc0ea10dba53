// The host side keeps every text, file names included, as UTF-8 and crosses
// to UTF-16 only at the wide Win32 calls, so no name is squeezed through a
// code page on its way in or out.
#pragma once

#include <windows.h>

#include <string>

std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);

// The path as the wide file calls take it: longer paths than MAX_PATH go
// through the \\?\ form, which the calls take at any length.
std::wstring WidePath(const std::string& utf8Path);

// The system's own words for an error code, on one line and without the
// trailing full stop, or "error N" where the system has none.
std::string SystemMessage(DWORD code);

// A 32-bit code or address as the system writes them: 0x0000ABCD.
std::string HexWord(DWORD value);

// The UTF-8 text as a JSON string, quoted: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string JsonString(const std::string& utf8);

// Writes the UTF-8 text to the stream: a console is handed UTF-16 and shows it
// as the terminal does; a redirected stream (a file, a pipe) gets the UTF-8
// itself, as logs and the programs reading them expect, never the console's
// old code page, which has no place for most names.
void WriteTerminal(DWORD stdHandle, const std::string& utf8);
