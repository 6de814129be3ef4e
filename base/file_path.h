/*
 * The full form of a path, for the package side and the parent side
 * alike: what Windows makes of it against the current folder.
 */
#ifndef TAVRIN_BASE_FILE_PATH_H
#define TAVRIN_BASE_FILE_PATH_H

#include <string>

namespace tavrin {

/* The full form of path, or "" when it has none. */
std::wstring full_path(const std::wstring& path);

} // namespace tavrin

#endif
