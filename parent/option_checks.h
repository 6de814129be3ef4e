/*
 * What is refused before anything starts, so that a refusal never costs
 * the user a consent prompt: answers the installer cannot take, and a
 * package the package check finds an error in.
 */
#ifndef TAVRIN_PARENT_OPTION_CHECKS_H
#define TAVRIN_PARENT_OPTION_CHECKS_H

#include "install_types.h"

#include <string>

namespace tavrin {

/* The three answers fit one read of the installer's; false with the
 * outcome's problem set. */
bool check_answers(const install_options& options, install_outcome* outcome);

/* The cancel event, if any, can be waited on; false with the outcome's
 * problem set. */
bool check_cancel_event(const install_options& options, install_outcome* outcome);

/* The package check on inf, its findings given to on_check and counted;
 * false when an error (or, with warnings_are_errors, a warning) stops the
 * run (unless the check is off), or when the target Windows is not a
 * version. */
bool check_before_start(const install_options& options, const std::wstring& inf, install_outcome* outcome);

} // namespace tavrin

#endif
