/*
 * The full form of a path: Windows asked for its size first, then for the
 * text.
 */
#include "file_path.h"

#include <windows.h>

namespace tavrin {

std::wstring full_path(const std::wstring& path)
{
    DWORD n = GetFullPathNameW(path.c_str(), 0, NULL, NULL);
    if (n == 0)
        return std::wstring();
    std::wstring full(n, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), NULL);
    if (got == 0 || got >= n)
        return std::wstring();
    full.resize(got);
    return full;
}

} // namespace tavrin
