/*
 * One installation as an application runs it, step by step. Everything
 * that can be refused is refused before the installer starts (options,
 * package, pipe name), so a refusal never costs the user a consent
 * prompt. Each step lives in a file of its own:
 *
 *   package_folder     where the package is, the installer's working folder
 *   installer_location which tavrin-installer.exe is started
 *   option_checks      answers and the package check, before the start
 *   installer_process  the pipe and the process, from creation to the end
 *   installer_start    the start itself, direct or by "runas"
 *   pipe_reader        the thread that reads the pipe into a frame_queue
 *   frame_dispatch     frames from the queue to the callbacks
 *   run_outcome        what the conversation's end means for the outcome
 */
#include "installation.h"

#include "conversation.h"
#include "file_paths.h"
#include "installer_location.h"
#include "installer_process.h"
#include "option_checks.h"
#include "package_folder.h"
#include "run_outcome.h"

namespace tavrin {

bool run_installation(const install_options& options, install_outcome* outcome)
{
    const double deadline = now_ms() + options.time_limit_ms;
    *outcome = install_outcome();
    package_place place;
    std::wstring installer;
    if (!place_package(options.inf_path, &place, outcome) || !locate_installer(options, &installer, outcome) ||
        !check_answers(options, outcome) || !check_cancel_event(options, outcome) ||
        !check_before_start(options, join(place.start_in, place.inf_name), outcome))
        return false;
    run_installer(installer, place, options, deadline, outcome);
    if (outcome->problem == INSTALL_OK)
        name_result(outcome);
    return outcome->problem == INSTALL_OK;
}

} // namespace tavrin
