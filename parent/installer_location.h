/*
 * Which tavrin-installer.exe a run starts: the one the options name, or
 * the one beside the module that holds the library.
 */
#ifndef TAVRIN_PARENT_INSTALLER_LOCATION_H
#define TAVRIN_PARENT_INSTALLER_LOCATION_H

#include "install_types.h"

#include <string>

namespace tavrin {

/* The installer's full path into *installer; false with the outcome's
 * problem set when it cannot be found or does not exist. */
bool locate_installer(const install_options& options, std::wstring* installer, install_outcome* outcome);

} // namespace tavrin

#endif
