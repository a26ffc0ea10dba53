// The shipped files as Windows shows them: the stripped copies in the build's
// shipped folder, their version resources read back through the version API,
// and the shipped plug-in and host still doing their job.
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ShippedFile {
    const char* name;
    DWORD fileType;
};
constexpr ShippedFile kShippedFiles[] = {
    {"TarvikVUMeter.dll", VFT_DLL}, {"vuhost.exe", VFT_APP}, {"vucheck.exe", VFT_APP}};

constexpr int kVersionWord = 3;
constexpr int kDisplayNameWord = 2;
// Texts of the plug-in's original maker, which our own resources never claim.
constexpr int kForeignNameWords[] = {4, 7};

std::string ShippedPath(const char* name) {
    char self[MAX_PATH] = {};
    std::string path(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
    path.erase(path.find_last_of('\\') + 1);
    return path + VU_SHIPPED_FROM_BIN + "\\" + name;
}

// One file's version resource, as GetFileVersionInfoA hands it out.
class VersionResource {
  public:
    explicit VersionResource(const std::string& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        data_.resize(size);
        if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data_.data()))
            data_.clear();
    }

    bool Present() const { return !data_.empty(); }

    const VS_FIXEDFILEINFO* Fixed() const {
        return static_cast<const VS_FIXEDFILEINFO*>(Query("\\"));
    }

    // A string of the first language the resource lists, as Explorer reads
    // it; empty when there is none.
    std::string Text(const char* name) const {
        const auto* translation = static_cast<const WORD*>(Query("\\VarFileInfo\\Translation"));
        if (!translation)
            return "";
        char key[96];
        std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                      translation[1], name);
        const auto* text = static_cast<const char*>(Query(key));
        return text ? text : "";
    }

  private:
    const void* Query(const char* key) const {
        void* value = nullptr;
        UINT length = 0;
        // VerQueryValueA only reads the block; its prototype just isn't const.
        auto* block = const_cast<char*>(data_.data());
        if (data_.empty() || !VerQueryValueA(block, key, &value, &length) || length == 0)
            return nullptr;
        return value;
    }

    std::vector<char> data_;
};

// The shipped plug-in's own texts, as its host reads them in PluginInfo.
struct ShippedTexts {
    std::string version;
    std::string displayName;
    std::vector<std::string> foreignNames;
};

ShippedTexts ReadShippedTexts() {
    ShippedTexts texts;
    LoadedPlugin plugin(ShippedPath(kPluginDll));
    if (!plugin.Loaded() || plugin.Init() != 1)
        return texts;
    texts.version = InfoText(plugin.info, kVersionWord);
    texts.displayName = InfoText(plugin.info, kDisplayNameWord);
    for (int word : kForeignNameWords)
        texts.foreignNames.push_back(InfoText(plugin.info, word));
    return texts;
}

TEST(ShippedFiles, VersionResourcesNameTheVersionThePluginReports) {
    const ShippedTexts plugin = ReadShippedTexts();
    ASSERT_FALSE(plugin.version.empty()) << "the shipped plug-in did not initialise";
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(plugin.version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3)
        << plugin.version;

    std::vector<std::string> descriptions;
    for (const ShippedFile& file : kShippedFiles) {
        SCOPED_TRACE(file.name);
        const VersionResource resource(ShippedPath(file.name));
        ASSERT_TRUE(resource.Present()) << "no version resource: " << GetLastError();

        const VS_FIXEDFILEINFO* fixed = resource.Fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
        EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileType, file.fileType);
        EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

        EXPECT_EQ(resource.Text("FileVersion"), plugin.version + ".0");
        EXPECT_EQ(resource.Text("ProductVersion"), plugin.version);
        EXPECT_EQ(resource.Text("ProductName"), plugin.displayName);
        EXPECT_EQ(resource.Text("OriginalFilename"), file.name);
        for (const char* ours : {"FileDescription", "CompanyName", "LegalCopyright"}) {
            const std::string text = resource.Text(ours);
            EXPECT_FALSE(text.empty()) << ours;
            for (const std::string& foreign : plugin.foreignNames)
                EXPECT_EQ(text.find(foreign), std::string::npos) << ours << ": " << text;
        }
        descriptions.push_back(resource.Text("FileDescription"));
    }
    EXPECT_NE(descriptions.front(), descriptions.back()) << "both files describe themselves alike";
}

// The stripped host finds the stripped plug-in beside it and drives it to the end.
TEST(ShippedFiles, ShippedHostRunsTheShippedPlugin) {
    std::string command = "\"" + ShippedPath("vuhost.exe") + "\" --no-audio --seconds 0.5";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process))
        << command << ": " << GetLastError();
    // A bound that only catches a hang.
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process.hProcess, 99);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_TRUE(ended) << command;
    EXPECT_EQ(status, 0u) << command;
}

} // namespace
