/*
 * What a run comes to: the first problem met, with its text for people,
 * and the conversation's end told as a result, a warning or a problem.
 */
#ifndef TAVRIN_PARENT_RUN_OUTCOME_H
#define TAVRIN_PARENT_RUN_OUTCOME_H

#include "frame_dispatch.h"
#include "install_types.h"

#include <string>

namespace tavrin {

/* Sets problem and error unless a problem is set already; always false,
 * for "return fail(...)". */
bool fail(install_outcome* outcome, install_problem problem, const std::string& error);

/* The warning for an installer still running closing_limit_ms after its
 * result. */
std::string did_not_end_in_time(const install_options& options);

/* The outcome of a conversation that ran to its end. */
void tell_conversation(const conversation_summary& s, const install_options& options, install_outcome* outcome);

/* Fills in the result's name and meaning, for INSTALL_OK. */
void name_result(install_outcome* outcome);

} // namespace tavrin

#endif
