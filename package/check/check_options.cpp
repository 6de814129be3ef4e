/*
 * The check's options: the Windows version a package must serve, from
 * --target-windows or from the Windows that runs the check.
 */
#include "check_options.h"

#include "base/wine.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

namespace tavrin {

bool parse_windows_version(const std::string& text, windows_version* version)
{
    unsigned parts[3] = {0, 0, 0};
    int count = 0;
    size_t at = 0;
    while (count < 3) {
        size_t end = text.find('.', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts[count++] = (unsigned)strtoul(part.c_str(), NULL, 10);
        if (end == std::string::npos)
            break;
        at = end + 1;
        if (count == 3)
            return false;
    }
    if (count < 2)
        return false;
    version->major = parts[0];
    version->minor = parts[1];
    version->build = parts[2];
    return true;
}

std::string windows_version_text(const windows_version& version)
{
    char text[40];
    (void)snprintf(text, sizeof text, "%u.%u.%u", version.major, version.minor, version.build);
    return text;
}

bool running_windows_version(windows_version* version)
{
    if (running_under_wine())
        return false;
    /* RtlGetVersion tells the truth where GetVersionEx gives what the
     * program's manifest claims to know. */
    typedef LONG(WINAPI * get_version)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    get_version rtl_get_version = ntdll != NULL ? (get_version)(void*)GetProcAddress(ntdll, "RtlGetVersion") : NULL;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtl_get_version == NULL || rtl_get_version(&info) != 0)
        return false;
    version->major = info.dwMajorVersion;
    version->minor = info.dwMinorVersion;
    version->build = info.dwBuildNumber;
    return true;
}

check_options default_check_options(const std::string& hardware_id)
{
    check_options o;
    o.hardware_id = hardware_id;
    o.has_target = running_windows_version(&o.target);
    return o;
}

bool make_check_options(const std::string& hardware_id, const std::string& target_windows, check_options* options)
{
    if (target_windows.empty()) {
        *options = default_check_options(hardware_id);
        return true;
    }
    *options = check_options();
    options->hardware_id = hardware_id;
    if (target_windows == "none")
        return true;
    options->has_target = parse_windows_version(target_windows, &options->target);
    return options->has_target;
}

} // namespace tavrin
