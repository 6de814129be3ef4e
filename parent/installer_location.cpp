/*
 * Locating the installer. Without a path in the options it is the file
 * beside tavrin_parent.dll (or beside the program the static library is
 * linked into), never one found on a search path.
 */
#include "installer_location.h"

#include "file_paths.h"
#include "run_outcome.h"
#include "base/text.h"

#include <windows.h>

namespace tavrin {

static const wchar_t* const INSTALLER_FILE = L"tavrin-installer.exe";

/* The folder of the module that holds this code, with its backslash; ""
 * when it cannot be found, for the caller to refuse rather than guess. */
static std::wstring our_folder()
{
    HMODULE self = NULL;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(const void*)INSTALLER_FILE, &self))
        return std::wstring();
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(self, path.data(), (DWORD)path.size());
    if (n == 0 || n >= path.size())
        return std::wstring();
    path.resize(n);
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool locate_installer(const install_options& options, std::wstring* installer, install_outcome* outcome)
{
    if (options.installer.empty()) {
        std::wstring ours = our_folder();
        if (ours.empty())
            return fail(outcome, INSTALL_BAD_OPTIONS,
                        "the folder of the parent library cannot be found; give the installer's full path");
        *installer = ours + INSTALLER_FILE;
    } else {
        *installer = full_path(options.installer);
    }
    if (installer->empty() || !is_file(*installer))
        return fail(outcome, INSTALL_BAD_OPTIONS,
                    "the installer " + utf8(installer->empty() ? options.installer : *installer) + " does not exist");
    return true;
}

} // namespace tavrin
