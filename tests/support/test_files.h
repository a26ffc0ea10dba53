// A folder of its own for a test program's files, removed at the end; the
// names are UTF-8, in any script.
#pragma once

#include "hostkit/wide_text.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A folder of its own for this test program's files, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path_ = Utf8Text(base) + "vuhost-tests-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(WidePath(path_).c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(path_); }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

    // Names are UTF-8: the tests make files and folders in any script.
    static void RemoveTree(const std::string& dir) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(WidePath(dir + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = Utf8Text(found.cFileName);
                if (name == "." || name == "..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(dir + "\\" + name);
                else
                    DeleteFileW(WidePath(dir + "\\" + name).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(WidePath(dir).c_str());
    }

  private:
    std::string path_;
};

TempFolder& Temp();

// Writes `bytes` to the file `name` in the test folder; returns its path.
std::string WriteTestFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
