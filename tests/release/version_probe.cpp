/*
 * Prints the version resource of each file named on the command line the
 * way Windows reads it (GetFileVersionInfoW, VerQueryValueW), one line per
 * file: the fixed file and product versions, then the FileVersion and
 * ProductVersion strings of the first translation. The release test
 * compares these with the archive's name. Exit code 1 when a file has no
 * readable version resource.
 *
 * "--library DLL" instead loads the parent library DLL and prints what its
 * version call, tavrin_version(), returns.
 */
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

static bool query_string(const void* block, const wchar_t* lang, const wchar_t* name, char* out, size_t size)
{
    wchar_t path[128];
    _snwprintf_s(path, _countof(path), _TRUNCATE, L"\\StringFileInfo\\%s\\%s", lang, name);
    void* value = NULL;
    UINT length = 0;
    if (!VerQueryValueW(block, path, &value, &length) || value == NULL)
        return false;
    return WideCharToMultiByte(CP_UTF8, 0, (const wchar_t*)value, -1, out, (int)size, NULL, NULL) > 0;
}

static bool print_version(const wchar_t* file)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (size == 0) {
        DWORD err = GetLastError();
        fwprintf(stderr, L"%ls: no version resource (error %lu)\n", file, err);
        return false;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file, 0, size, block.data())) {
        DWORD err = GetLastError();
        fwprintf(stderr, L"%ls: version resource unreadable (error %lu)\n", file, err);
        return false;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    struct Translation { WORD language; WORD code_page; }* translations = NULL;
    UINT translations_size = 0;
    if (!VerQueryValueW(block.data(), L"\\", (void**)&fixed, &length) || length < sizeof *fixed ||
        !VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", (void**)&translations, &translations_size) ||
        translations_size < sizeof *translations) {
        fwprintf(stderr, L"%ls: no fixed version or translation\n", file);
        return false;
    }
    wchar_t lang[16];
    _snwprintf_s(lang, _countof(lang), _TRUNCATE, L"%04x%04x", translations[0].language, translations[0].code_page);
    char file_version[128], product_version[128];
    if (!query_string(block.data(), lang, L"FileVersion", file_version, sizeof file_version) ||
        !query_string(block.data(), lang, L"ProductVersion", product_version, sizeof product_version)) {
        fwprintf(stderr, L"%ls: no FileVersion or ProductVersion string\n", file);
        return false;
    }
    printf("%u.%u.%u.%u %u.%u.%u.%u %s %s\n",
           (unsigned)HIWORD(fixed->dwFileVersionMS), (unsigned)LOWORD(fixed->dwFileVersionMS),
           (unsigned)HIWORD(fixed->dwFileVersionLS), (unsigned)LOWORD(fixed->dwFileVersionLS),
           (unsigned)HIWORD(fixed->dwProductVersionMS), (unsigned)LOWORD(fixed->dwProductVersionMS),
           (unsigned)HIWORD(fixed->dwProductVersionLS), (unsigned)LOWORD(fixed->dwProductVersionLS),
           file_version, product_version);
    return true;
}

static bool print_library_version(const wchar_t* dll)
{
    HMODULE module = LoadLibraryW(dll);
    if (module == NULL) {
        DWORD err = GetLastError();
        fwprintf(stderr, L"%ls: cannot be loaded (error %lu)\n", dll, err);
        return false;
    }
    typedef const char* (*version_call)(void);
    version_call version = (version_call)(void*)GetProcAddress(module, "tavrin_version");
    bool ok = version != NULL && version() != NULL;
    if (ok)
        printf("%s\n", version());
    else
        fwprintf(stderr, L"%ls: no tavrin_version\n", dll);
    FreeLibrary(module);
    return ok;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && wcscmp(argv[1], L"--library") == 0)
        return print_library_version(argv[2]) ? 0 : 1;
    int rc = 0;
    for (int i = 1; i < argc; i++)
        if (!print_version(argv[i]))
            rc = 1;
    return rc;
}
