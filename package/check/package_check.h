/*
 * The package check a parent makes before it starts the installer, with
 * SetupAPI reading the INF as Windows will. Each finding names the rule it
 * comes from (a stable id, documented with its severity and its mend in
 * docs/package-check.md), the place in the INF it is about, and a line for
 * people. Errors are what would make the installer or Windows fail (or
 * fail with a misleading message): they stop a run. Warnings are what
 * Windows may still take, or refuse with its own reason. Information says
 * what the package is, and is never a fault.
 */
#ifndef TAVRIN_PACKAGE_PACKAGE_CHECK_H
#define TAVRIN_PACKAGE_PACKAGE_CHECK_H

#include "check_options.h"
#include "findings.h"

#include <string>
#include <vector>

namespace tavrin {

/* Checks the INF at inf_path (a full or relative path). Returns the
 * findings, none for a sound package. When files is not NULL it receives
 * the files that the amd64 install copies from the package, the INF
 * first, as the check found them (present or not). */
std::vector<package_finding> check_package(const std::wstring& inf_path, const check_options& options,
                                           std::vector<package_file>* files = nullptr);

/* The same with the default options for hardware_id. */
std::vector<package_finding> check_package(const std::wstring& inf_path, const std::string& hardware_id);

} // namespace tavrin

#endif
