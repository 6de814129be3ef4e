/* What the shipped exe carries: one manifest that asks for no elevation,
 * its version information, and an import table that names only DLLs
 * Windows always takes from System32. Read from the built file. */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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

// Called once per resource name, with param carrying the address of the vector that names() owns.
BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    std::vector<std::wstring>* names = (std::vector<std::wstring>*)param;
    // A resource name is either a string or a small integer stored in the pointer itself. The
    // integer must be told apart first, as reading it as text would follow a bad pointer; id 1
    // becomes "#1".
    names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring((ULONG_PTR)name) : std::wstring(name));
    // TRUE keeps the enumeration going, so a second resource is seen too.
    return TRUE;
}

// Returns a copy that may hold NULs, so binary resources can be searched with find. A missing
// resource gives an empty string, in which the tests' searches fail.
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
        // As a data file the exe is mapped for its resources only: none of its code runs and its
        // imports are not loaded.
        exe_ = LoadLibraryExW(installer_path().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, exe_) << "error " << GetLastError();
    }
    void TearDown() override { FreeLibrary(exe_); }
    std::vector<std::wstring> names(LPCWSTR type)
    {
        std::vector<std::wstring> found;
        // The enumeration finishes before the call returns, so passing the address of a local
        // vector is sound. With no resource of the type the list stays empty.
        EnumResourceNamesW(exe_, type, collect_name, (LONG_PTR)&found);
        return found;
    }
    HMODULE exe_ = NULL;
};

TEST_F(ExeResources, OneManifestAskingForNoElevation)
{
    // Comparing the whole list fails for a missing manifest, a second one, or a single one under
    // another id.
    EXPECT_EQ(std::vector<std::wstring>{L"#1"}, names(RT_MANIFEST)) << "exactly one manifest, id 1";
    const std::string manifest = resource_bytes(exe_, RT_MANIFEST, 1);
    // This is a plain text match: level must be the first attribute, in double quotes, with one
    // space before it.
    EXPECT_NE(std::string::npos, manifest.find("<requestedExecutionLevel level=\"asInvoker\"")) << manifest;
    EXPECT_NE(std::string::npos, manifest.find("<supportedOS Id=")) << manifest;
}

TEST_F(ExeResources, VersionInformation)
{
    EXPECT_EQ(std::vector<std::wstring>{L"#1"}, names(RT_VERSION));
    const std::string version = resource_bytes(exe_, RT_VERSION, 1);
    const DWORD signature = 0xFEEF04BD; /* VS_FIXEDFILEINFO */
    // The number lies in memory low byte first, so the bytes searched for are BD 04 EF FE.
    EXPECT_NE(std::string::npos, version.find(std::string((const char*)&signature, 4)));
    const std::wstring name = L"OriginalFilename";
    // Version strings are UTF-16, two bytes a character: the 16 letters of the key make 32 bytes.
    // Only the key is looked for, not its value.
    EXPECT_NE(std::string::npos, version.find(std::string((const char*)name.data(), name.size() * 2)));
}

/* The DLL names in the import table of the PE file held in image. */
std::vector<std::string> imported_dlls(const std::string& image)
{
    std::vector<std::string> names;
    // A file too short for its headers gives an empty list, which the caller reports as a failure.
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return names;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)image.data();
    if ((size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS64) > image.size())
        return names;
    // The 64-bit header layout is taken for granted; in a 32-bit exe the data directories start at
    // another offset.
    const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)(image.data() + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    // Turns an address in the loaded program into an offset in the file, where sections lie
    // elsewhere. With a section at address 0x2000 stored at 0x600, 0x2010 becomes 0x610.
    auto offset_of = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            // The size in memory and the size in the file can each be the larger, so the larger
            // one bounds the section.
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
                return rva - s.VirtualAddress + s.PointerToRawData;
        }
        // An address in no section gives the file's size, which fails the bounds checks of both
        // uses below.
        return image.size();
    };
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (size_t at = offset_of(dir.VirtualAddress); at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image.size();
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR* entry = (const IMAGE_IMPORT_DESCRIPTOR*)(image.data() + at);
        // The table has no count; an entry without a name ends it.
        if (entry->Name == 0)
            break;
        size_t name = offset_of(entry->Name);
        if (name >= image.size())
            break;
        std::string dll = image.c_str() + name;
        // Windows ignores case in DLL names, while the lists compared with are in lower case:
        // KERNEL32.dll must match kernel32.dll.
        std::transform(dll.begin(), dll.end(), dll.begin(), [](char ch) { return (char)tolower(ch); });
        names.push_back(dll);
    }
    return names;
}

/* The package folder beside the exe may be anyone's: a DLL the loader
 * looks for there runs elevated. Windows takes only its known DLLs from
 * System32 whatever lies beside the exe (the list of Windows 10 and 11). */
TEST(ExeImports, OnlyDllsWindowsAlwaysTakesFromSystem32)
{
    static const char* const known_dlls[] = {
        "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",  "difxapi.dll",
        "gdi32.dll",    "gdiplus.dll", "imagehlp.dll", "imm32.dll",  "kernel32.dll", "msctf.dll",
        "msvcrt.dll",   "normaliz.dll", "nsi.dll",     "ole32.dll",  "oleaut32.dll", "psapi.dll",
        "rpcrt4.dll",   "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll",  "shlwapi.dll",
        "user32.dll",   "wldap32.dll", "ws2_32.dll",
    };
    std::string image;
    HANDLE file = CreateFileW(installer_path().c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    char block[65536];
    DWORD got;
    // At the end of the file ReadFile succeeds with 0 bytes, so got has to be checked as well as
    // the return value.
    while (ReadFile(file, block, sizeof block, &got, NULL) && got > 0)
        image.append(block, got);
    CloseHandle(file);
    const std::vector<std::string> imports = imported_dlls(image);
    // Without this stop an empty list would pass the loop below without checking a thing.
    ASSERT_FALSE(imports.empty()) << "no import table read";
    EXPECT_NE(imports.end(), std::find(imports.begin(), imports.end(), "kernel32.dll"));
    for (const std::string& dll : imports) {
        SCOPED_TRACE(dll);
        // The value sought is a std::string, so the entries are compared by their text and not by
        // pointer.
        EXPECT_NE(std::end(known_dlls), std::find(std::begin(known_dlls), std::end(known_dlls), dll))
            << "imported, but not one of the known DLLs";
    }
    // Neither name is in known_dlls, so the loop above would reject them too; here the failure
    // names the DLL that must not be linked in.
    for (const char* bound_at_run_time : {"newdev.dll", "cfgmgr32.dll"})
        EXPECT_EQ(imports.end(), std::find(imports.begin(), imports.end(), bound_at_run_time)) << bound_at_run_time;
}

} // namespace
