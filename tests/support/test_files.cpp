/*
 * Gives the test program one shared temporary folder and writes whole files into it.
 */
#include "test_files.h"

#include "hostkit/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

// The folder is made on the first call and removed when the program's statics are destroyed.
TempFolder& Temp() {
    static TempFolder folder;
    return folder;
}

std::string WriteTestFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = Temp().File(name);
    const HANDLE file =
        CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Stays 0 if the file cannot be created, so the check below fails for non-empty data.
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    EXPECT_EQ(written, bytes.size()) << path;
    return path;
}
