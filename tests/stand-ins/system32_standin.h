/*
 * Stand-in DLLs in the prefix's System32, where the installer takes its
 * system libraries from. Wine loads such a file only for a program whose
 * override says native first (scripts/wine-prefix gives tavrin-installer.exe
 * one for newdev, cfgmgr32 and setupapi); every other program keeps Wine's
 * builtin. It is still prefix-wide: callers have a prefix to themselves,
 * as every test that runs the installer has, and put System32 back
 * whatever the outcome.
 *
 * Each original is saved in save_dir before it is replaced, once: a saved
 * file is never overwritten, so after a run that died the original is
 * still there for the next restore to put back.
 */
#ifndef TAVRIN_TESTS_SYSTEM32_STANDIN_H
#define TAVRIN_TESTS_SYSTEM32_STANDIN_H

#include <windows.h>
#include <string>

inline std::wstring system32_dir()
{
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring();
}

/* Puts every saved original back and forgets it; false if one stays. */
inline bool restore_system32(const std::wstring& save_dir)
{
    WIN32_FIND_DATAW found;
    bool ok = true;
    HANDLE search = FindFirstFileW((save_dir + L"\\*.dll").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return true;
    do {
        const std::wstring saved = save_dir + L"\\" + found.cFileName;
        const std::wstring target = system32_dir() + L"\\" + found.cFileName;
        if (CopyFileW(saved.c_str(), target.c_str(), FALSE))
            DeleteFileW(saved.c_str());
        else
            ok = false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

/* Replaces System32's system_name (e.g. L"newdev.dll") with the built file,
 * after saving the original. */
inline bool place_system32_standin(const std::wstring& built, const std::wstring& system_name,
                                   const std::wstring& save_dir)
{
    const std::wstring target = system32_dir() + L"\\" + system_name;
    const std::wstring saved = save_dir + L"\\" + system_name;
    CreateDirectoryW(save_dir.c_str(), NULL);
    if (GetFileAttributesW(saved.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CopyFileW(target.c_str(), saved.c_str(), TRUE))
        return false;
    return CopyFileW(built.c_str(), target.c_str(), FALSE) != 0;
}

#endif
