/*
 * The checks of the options and the package before the start.
 */
#include "option_checks.h"

#include "package/check/package_check.h"
#include "run_outcome.h"

#include <tavrin/protocol.h>

namespace tavrin {

static const size_t ANSWER_TEXT_MAX = TAVRIN_REPLY_TEXT_MAX; /* one write with its NUL */

/* An answer the installer can take in one read: at most 511 bytes, no NUL. */
static bool check_answer(const char* name, const std::string& text, install_outcome* outcome)
{
    if (text.size() > ANSWER_TEXT_MAX)
        return fail(outcome, INSTALL_BAD_OPTIONS,
                    std::string("the ") + name + " is longer than 511 bytes (" + std::to_string(text.size()) + ")");
    if (text.find('\0') != std::string::npos)
        return fail(outcome, INSTALL_BAD_OPTIONS, std::string("the ") + name + " contains a NUL byte");
    return true;
}

bool check_answers(const install_options& options, install_outcome* outcome)
{
    return check_answer("device id", options.device_id, outcome) &&
           check_answer("hardware id", options.hardware_id, outcome) &&
           check_answer("user SID", options.user_sid, outcome);
}

bool check_cancel_event(const install_options& options, install_outcome* outcome)
{
    /* A handle the library cannot wait on would make every wait on it fail
     * at once. */
    if (options.cancel_event != NULL && WaitForSingleObject(options.cancel_event, 0) == WAIT_FAILED)
        return fail(outcome, INSTALL_BAD_OPTIONS, "the cancel event is not a handle that can be waited on");
    return true;
}

bool check_before_start(const install_options& options, const std::wstring& inf, install_outcome* outcome)
{
    std::string first_error;
    check_options check;
    if (!make_check_options(options.hardware_id, options.target_windows, &check))
        return fail(outcome, INSTALL_BAD_OPTIONS,
                    "the target Windows version " + options.target_windows + " is not of the form 10.0.19045");
    for (const package_finding& f : check_package(inf, check)) {
        if (f.severity == FINDING_ERROR)
            outcome->check_errors++;
        else if (f.severity == FINDING_WARNING)
            outcome->check_warnings++;
        const bool refuses =
            f.severity == FINDING_ERROR || (options.warnings_are_errors && f.severity == FINDING_WARNING);
        if (refuses && first_error.empty())
            first_error = f.text;
        if (options.callbacks.on_check)
            options.callbacks.on_check(f);
    }
    if (first_error.empty() || !options.check)
        return true;
    return fail(outcome, INSTALL_PACKAGE_REFUSED, "the package check refused the INF: " + first_error);
}

} // namespace tavrin
