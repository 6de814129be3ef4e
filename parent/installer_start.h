/*
 * Starting the installer: directly, or by the shell's "runas" verb when
 * it needs rights the caller does not have (Windows then asks the user
 * for consent).
 */
#ifndef TAVRIN_PARENT_INSTALLER_START_H
#define TAVRIN_PARENT_INSTALLER_START_H

#include "install_types.h"

#include <windows.h>
#include <string>

namespace tavrin {

/* Whether a run with this elevation starts by "runas". */
bool starts_with_runas(elevation elevate);

/* Starts installer in folder with inf_name as its first argument and
 * mode, unless empty, as its second; owner (may be NULL) owns the consent
 * prompt of a "runas" start. Returns its process handle for the caller to
 * close, or NULL with *error set. */
HANDLE start_installer(const std::wstring& installer, const std::wstring& folder, const std::wstring& inf_name,
                       const std::wstring& mode, bool runas, HWND owner, DWORD* error);

/* The text for a start that failed with error. */
std::string start_failure(const std::wstring& installer, DWORD error);

} // namespace tavrin

#endif
