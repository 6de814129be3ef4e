/*
 * Path helpers over the wide-character calls: the full form of a path
 * (base/file_path.h) and its short form, a name joined to a folder,
 * whether a path is a file.
 */
#ifndef TAVRIN_PARENT_FILE_PATHS_H
#define TAVRIN_PARENT_FILE_PATHS_H

#include "base/file_path.h"

#include <string>

namespace tavrin {

/* The short form of path, or "" when the volume has none. */
std::wstring short_path(const std::wstring& path);

/* name in folder; a drive's root already ends in its backslash. */
std::wstring join(const std::wstring& folder, const std::wstring& name);

/* True for an existing file (not a folder). */
bool is_file(const std::wstring& path);

} // namespace tavrin

#endif
