/*
 * Where the package is and which folder the installer starts in. The
 * installer takes the INF by its name alone, relative to its working
 * folder, so the folder chosen here must be one Windows can start a
 * process in.
 */
#ifndef TAVRIN_PARENT_PACKAGE_FOLDER_H
#define TAVRIN_PARENT_PACKAGE_FOLDER_H

#include "install_types.h"

#include <string>

namespace tavrin {

struct package_place {
    std::wstring inf;      /* the INF's full path */
    std::wstring folder;   /* the package folder, as the INF's path has it */
    std::wstring inf_name; /* the installer's argument */
    std::wstring start_in; /* the installer's working folder */
    std::wstring mode;     /* the installer's second argument; "" to install */
};

/* Finds the INF of inf_path and chooses the working folder. False with
 * the outcome's problem set (bad options, folder refused). */
bool place_package(const std::wstring& inf_path, package_place* place, install_outcome* outcome);

} // namespace tavrin

#endif
