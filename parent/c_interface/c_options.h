/*
 * The C interface's options, of whatever size a caller gives, as the C++
 * ones: apart from the interface so that a test can see what was taken.
 */
#ifndef TAVRIN_PARENT_C_OPTIONS_H
#define TAVRIN_PARENT_C_OPTIONS_H

#include <tavrin/parent.h>

#include "parent/install_types.h"

#include <string>

namespace tavrin {

/* False with the reason when they cannot be read. Of the options and the
 * callbacks only whole fields within their sizes are taken; the others
 * keep their defaults. */
bool read_c_options(const tavrin_options* options, install_options* o, std::string* why);

} // namespace tavrin

#endif
