/*
 * The outcome's texts and the one mapping from a conversation's end to a
 * result or a problem. A run that breaks the protocol, or does not end in
 * time, is a problem and never a result.
 */
#include "run_outcome.h"

#include "frame_queue.h"
#include "base/text.h"

#include <stdio.h>

namespace tavrin {

// Pairs each problem with its name explicitly, so the enum's order and values do not matter here.
// A new problem needs a row, or its name is "unknown".
static const struct {
    install_problem problem;
    const char* name;
} k_problem_names[] = {
    {INSTALL_OK, "none"},
    {INSTALL_BAD_OPTIONS, "bad-options"},
    {INSTALL_PIPE_TAKEN, "pipe-taken"},
    {INSTALL_PIPE_FAILED, "pipe-failed"},
    {INSTALL_START_FAILED, "start-failed"},
    {INSTALL_NOT_CONNECTED, "not-connected"},
    {INSTALL_STRANGER, "stranger"},
    {INSTALL_BROKEN_STREAM, "broken-stream"},
    {INSTALL_TIME_LIMIT, "time-limit"},
    {INSTALL_FOLDER_REFUSED, "folder-refused"},
    {INSTALL_PACKAGE_REFUSED, "package-refused"},
    {INSTALL_INTERNAL, "internal"},
    {INSTALL_CANCELLED, "cancelled"},
};

const char* install_problem_name(install_problem problem)
{
    for (const auto& p : k_problem_names)
        if (p.problem == problem)
            return p.name;
    return "unknown";
}

// Keeps the first problem: a later call changes neither problem nor text, so the cause is not
// hidden by its consequences. It returns false either way, which lets a caller write "return
// fail(...)".
bool fail(install_outcome* outcome, install_problem problem, const std::string& error)
{
    if (outcome->problem == INSTALL_OK) {
        outcome->problem = problem;
        outcome->error = error;
    }
    return false;
}

static std::string no_result_in_time(const install_options& options)
{
    return "the installer gave no result within " + std::to_string(options.time_limit_ms) + " ms";
}

std::string did_not_end_in_time(const install_options& options)
{
    return "the installer did not end within " + std::to_string(options.closing_limit_ms) +
           " ms of its result; it is left to finish";
}

void tell_conversation(const conversation_summary& s, const install_options& options, install_outcome* outcome)
{
    outcome->dropped_lines = s.dropped;
    outcome->held_bytes_peak = s.held_peak;
    if (s.cancelled && s.results == 0) {
        fail(outcome, INSTALL_CANCELLED, "the run was cancelled before the installer's result");
    } else if (s.cancelled) {
        outcome->result_code = s.last_result;
        outcome->warning = "the run was cancelled after the installer's result, which stands";
    } else if (s.end == CONVERSATION_READ_FAILED && s.report.read_error == ERROR_NOT_ENOUGH_MEMORY) {
        fail(outcome, INSTALL_INTERNAL, "the parent library ran out of memory while reading the installer's messages");
    } else if (s.end == CONVERSATION_TIME_LIMIT && s.results == 0) {
        fail(outcome, INSTALL_TIME_LIMIT, no_result_in_time(options));
    } else if (s.end == CONVERSATION_TIME_LIMIT && s.results == 1) {
        outcome->result_code = s.last_result;
        outcome->warning = did_not_end_in_time(options);
    } else if (s.end == CONVERSATION_UNKNOWN_TYPE) {
        char hex[8];
        (void)snprintf(hex, sizeof hex, "0x%02X", s.report.bad_type);
        fail(outcome, INSTALL_BROKEN_STREAM, std::string("the installer sent an unknown message type ") + hex);
    } else if (s.end == CONVERSATION_SYSLOG_TOO_LONG) {
        fail(outcome, INSTALL_BROKEN_STREAM,
             "the installer sent a setup-log line of more than " + std::to_string(SYSLOG_TEXT_MAX) +
                 " bytes, longer than any installer sends");
    } else if (s.end == CONVERSATION_OWN_MESSAGES_OVER) {
        fail(outcome, INSTALL_BROKEN_STREAM,
             "the installer sent more than " + std::to_string(OWN_FRAMES_LIMIT_BYTES >> 20) +
                 " MiB of log lines and markers of its own before the callbacks took them, more than any "
                 "installer sends");
    } else if (s.end == CONVERSATION_READ_FAILED) {
        fail(outcome, INSTALL_BROKEN_STREAM, "reading the pipe failed: " + system_error_text(s.report.read_error));
    } else if (s.end != CONVERSATION_CLOSED && s.end != CONVERSATION_TIME_LIMIT) {
        fail(outcome, INSTALL_BROKEN_STREAM, conversation_problem(s.end));
    } else if (s.results == 0) {
        fail(outcome, INSTALL_BROKEN_STREAM, "the installer closed the pipe without sending a result");
    } else if (s.results > 1) {
        fail(outcome, INSTALL_BROKEN_STREAM, "the installer sent " + std::to_string(s.results) + " results");
    } else {
        outcome->result_code = s.last_result;
    }
}

void name_result(install_outcome* outcome)
{
    // A code with no description gets empty texts, so the number in result_code is then all there
    // is to show.
    const result_info* info = describe_result(outcome->result_code);
    outcome->result_name = info != NULL ? info->name : "";
    outcome->result_meaning = info != NULL ? info->meaning : "";
}

} // namespace tavrin
