/*
 * The installer's start. CreateProcess when the caller's token will do;
 * ShellExecuteEx with "runas" otherwise, asking for the process handle so
 * the run can wait for the installer and tell the client on the pipe is
 * the process it started.
 */
#include "installer_start.h"

#include "base/owned_handles.h"
#include "base/text.h"

#include <objbase.h>
#include <shellapi.h>
#include <string.h>

namespace tavrin {

bool running_elevated()
{
    unique_handle token;
    TOKEN_ELEVATION elevation;
    DWORD size = 0;
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
           GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

bool starts_with_runas(elevation elevate)
{
    return elevate == ELEVATE_ALWAYS || (elevate == ELEVATE_IF_NEEDED && !running_elevated());
}

HANDLE start_installer(const std::wstring& installer, const std::wstring& folder, const std::wstring& inf_name,
                       const std::wstring& mode, bool runas, HWND owner, DWORD* error)
{
    /* The name is quoted whole (it never holds a quote, nor ends in a
     * backslash); a mode is one of the installer's words. */
    const std::wstring argument = L"\"" + inf_name + L"\"" + (mode.empty() ? L"" : L" " + mode);
    *error = 0;
    if (runas) {
        SHELLEXECUTEINFOW info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.hwnd = owner; /* the consent prompt's owner */
        info.lpVerb = L"runas";
        info.lpFile = installer.c_str();
        info.lpParameters = argument.c_str();
        info.lpDirectory = folder.c_str();
        info.nShow = SW_HIDE;
        /* The shell may hand the verb to COM objects of its own. */
        HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        BOOL ok = ShellExecuteExW(&info);
        DWORD err = ok ? 0 : GetLastError();
        if (SUCCEEDED(com))
            CoUninitialize();
        if (!ok) {
            *error = err;
            return NULL;
        }
        if (info.hProcess == NULL)
            *error = ERROR_INVALID_HANDLE;
        return info.hProcess;
    }

    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    memset(&process, 0, sizeof process);
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + installer + L"\" " + argument;
    if (!CreateProcessW(installer.c_str(), command.data(), NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, folder.c_str(),
                        &startup, &process)) {
        *error = GetLastError();
        return NULL;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

std::string start_failure(const std::wstring& installer, DWORD error)
{
    return error == ERROR_CANCELLED
               ? "administrative rights were refused; the installer was not started"
               : "cannot start " + utf8(installer) + ": " + system_error_text(error, utf8(installer));
}

} // namespace tavrin
