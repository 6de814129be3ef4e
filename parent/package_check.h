/*
 * The package check a parent makes before it starts the installer, with
 * SetupAPI reading the INF as Windows will: it must open as a Windows NT
 * INF, name its device class, name a catalog for amd64 that lies beside
 * it and, for a given hardware id, list that id in a models section for
 * amd64 whose install section exists. A package that cannot be opened, or
 * whose named catalog is missing, would fail at the installer with a
 * misleading message (or none): those are errors. The rest are warnings:
 * Windows may still take such a package, or refuse it with its own reason.
 */
#ifndef TAVRIN_PARENT_PACKAGE_CHECK_H
#define TAVRIN_PARENT_PACKAGE_CHECK_H

#include <string>
#include <vector>

namespace tavrin {

struct package_finding {
    bool error;       /* true: stops the run; false: a warning */
    std::string text; /* one line for people, UTF-8 */
};

/* Checks the INF at inf_path (a full or relative path); hardware_id may be
 * "". Returns the findings in the order above, none for a sound package. */
std::vector<package_finding> check_package(const std::wstring& inf_path, const std::string& hardware_id);

} // namespace tavrin

#endif
