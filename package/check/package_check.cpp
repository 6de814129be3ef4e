/*
 * The package check as a whole: the INF opened, and its parts run in
 * order: stamping, [Version], the models, the files the install copies,
 * the catalog against those files.
 * A part that cannot be judged (an INF that does not open, an INF never
 * stamped) ends the check, so that its consequences are not reported as
 * faults of their own.
 */
#include "package_check.h"

#include "catalog_rules.h"
#include "check_context.h"
#include "copied_files_check.h"
#include "models_check.h"
#include "version_check.h"
#include "base/text.h"

#include <windows.h>
#include <stdio.h>

namespace tavrin {

std::vector<package_finding> check_package(const std::wstring& inf_path, const check_options& options,
                                           std::vector<package_file>* files)
{
    std::vector<package_finding> findings;
    std::vector<package_file> found;
    DWORD n = GetFullPathNameW(inf_path.c_str(), 0, NULL, NULL);
    std::wstring path(n, L'\0');
    DWORD got = n > 0 ? GetFullPathNameW(inf_path.c_str(), n, path.data(), NULL) : 0;
    if (got == 0 || got >= n) {
        add_finding(&findings, "inf-path", L"", L"", 0,
                    "the INF path " + utf8(inf_path) + " cannot be made a full path");
        return findings;
    }
    path.resize(got);
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring folder = path.substr(0, slash + 1);

    inf_file inf;
    DWORD err = 0;
    UINT error_line = 0;
    if (!inf.open(path, &err, &error_line)) {
        char code[16];
        (void)snprintf(code, sizeof code, "0x%lX", (unsigned long)err);
        std::string why = "the INF " + utf8(path) + " does not open as a Windows NT INF (error " + code;
        if (error_line != 0)
            why += ", line " + std::to_string(error_line);
        add_finding(&findings, "inf-unreadable", L"", L"", error_line, why + ")");
        return findings;
    }

    check_context c{&inf, path, folder, &options, &findings};
    if (!check_stamped(c))
        return findings;
    const std::wstring catalog = check_version_section(c);
    const std::vector<install_use> installs = check_models(c);
    package_file self;
    self.name = utf8(path.substr(slash + 1));
    self.path = path;
    self.present = true;
    found.push_back(self);
    check_copied_files(c, installs, &found);
    check_catalog_files(c, catalog, found);
    if (files != nullptr)
        *files = found;
    return findings;
}

std::vector<package_finding> check_package(const std::wstring& inf_path, const std::string& hardware_id)
{
    return check_package(inf_path, default_check_options(hardware_id));
}

} // namespace tavrin
