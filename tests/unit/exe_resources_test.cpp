/* The resources the shipped exe carries: one manifest that asks for no
 * elevation, and its version information. Read from the built file. */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring installer_path()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring dir = self;
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"tavrin-installer.exe";
}

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    std::vector<std::wstring>* names = (std::vector<std::wstring>*)param;
    names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring((ULONG_PTR)name) : std::wstring(name));
    return TRUE;
}

std::string resource_bytes(HMODULE module, LPCWSTR type, WORD id)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == NULL)
        return std::string();
    HGLOBAL loaded = LoadResource(module, found);
    const char* data = (const char*)LockResource(loaded);
    return data != NULL ? std::string(data, SizeofResource(module, found)) : std::string();
}

class ExeResources : public testing::Test {
protected:
    void SetUp() override
    {
        exe_ = LoadLibraryExW(installer_path().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, exe_) << "error " << GetLastError();
    }
    void TearDown() override { FreeLibrary(exe_); }
    std::vector<std::wstring> names(LPCWSTR type)
    {
        std::vector<std::wstring> found;
        EnumResourceNamesW(exe_, type, collect_name, (LONG_PTR)&found);
        return found;
    }
    HMODULE exe_ = NULL;
};

TEST_F(ExeResources, OneManifestAskingForNoElevation)
{
    EXPECT_EQ(std::vector<std::wstring>{L"#1"}, names(RT_MANIFEST)) << "exactly one manifest, id 1";
    const std::string manifest = resource_bytes(exe_, RT_MANIFEST, 1);
    EXPECT_NE(std::string::npos, manifest.find("<requestedExecutionLevel level=\"asInvoker\"")) << manifest;
    EXPECT_NE(std::string::npos, manifest.find("<supportedOS Id=")) << manifest;
}

TEST_F(ExeResources, VersionInformation)
{
    EXPECT_EQ(std::vector<std::wstring>{L"#1"}, names(RT_VERSION));
    const std::string version = resource_bytes(exe_, RT_VERSION, 1);
    const DWORD signature = 0xFEEF04BD; /* VS_FIXEDFILEINFO */
    EXPECT_NE(std::string::npos, version.find(std::string((const char*)&signature, 4)));
    const std::wstring name = L"OriginalFilename";
    EXPECT_NE(std::string::npos, version.find(std::string((const char*)name.data(), name.size() * 2)));
}

} // namespace
