/*
 * Path helpers: each asks Windows for the size first, then the text.
 */
#include "file_paths.h"

#include <windows.h>

namespace tavrin {

std::wstring short_path(const std::wstring& path)
{
    DWORD n = GetShortPathNameW(path.c_str(), NULL, 0);
    if (n == 0)
        return std::wstring();
    std::wstring s(n, L'\0');
    DWORD got = GetShortPathNameW(path.c_str(), s.data(), n);
    if (got == 0 || got >= n)
        return std::wstring();
    s.resize(got);
    return s;
}

std::wstring join(const std::wstring& folder, const std::wstring& name)
{
    // "C:\" and "a" give "C:\a"; "C:\d" and "a" give "C:\d\a". An empty folder gives "\a".
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

bool is_file(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A path whose attributes cannot be read counts as no file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace tavrin
