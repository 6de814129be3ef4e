/*
 * The check of the files the amd64 install copies (copied_files_check.cpp).
 */
#ifndef TAVRIN_PACKAGE_COPIED_FILES_CHECK_H
#define TAVRIN_PACKAGE_COPIED_FILES_CHECK_H

#include "check_context.h"
#include "models_check.h"

#include <string>
#include <vector>

namespace tavrin {

/* The INF at its full path as the first file of its package. */
package_file inf_package_file(const std::wstring& path);

/* Every file those install sections copy: listed, on a defined disk, and
 * present in the package folder. Appends them to files. */
void check_copied_files(const check_context& c, const std::vector<install_use>& installs, std::vector<package_file>* files);

} // namespace tavrin

#endif
