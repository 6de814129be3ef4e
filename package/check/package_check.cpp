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
#include "base/file_path.h"
#include "base/text.h"

#include <windows.h>

namespace tavrin {

std::vector<package_finding> check_package(const std::wstring& inf_path, const check_options& options,
                                           std::vector<package_file>* files)
{
    std::vector<package_finding> findings;
    std::vector<package_file> found;
    const std::wstring path = full_path(inf_path);
    if (path.empty()) {
        add_finding(&findings, "inf-path", L"", L"", 0,
                    "the INF path " + utf8(inf_path) + " cannot be made a full path");
        return findings;
    }
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring folder = path.substr(0, slash + 1);

    inf_file inf;
    DWORD err = 0;
    UINT error_line = 0;
    if (!inf.open(path, &err, &error_line)) {
        add_finding(&findings, "inf-unreadable", L"", L"", error_line, inf_open_failure(path, err, error_line));
        return findings;
    }

    check_context c{&inf, path, folder, &options, &findings};
    if (!check_stamped(c))
        return findings;
    const std::wstring catalog = check_version_section(c);
    const std::vector<install_use> installs = check_models(c);
    found.push_back(inf_package_file(path));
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
