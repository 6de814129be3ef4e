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
#include "base/text.h"

#include <algorithm>

namespace tavrin {

/* A removal's name goes to the installer as one quoted argument. */
static bool check_remove_name(const std::string& name, install_outcome* outcome)
{
    const char* why = name.size() > 511                       ? "is longer than 511 bytes"
                      : name.find('"') != std::string::npos    ? "holds a quotation mark"
                      : name.back() == '\\'                   ? "ends in a backslash"
                      : std::any_of(name.begin(), name.end(), [](char ch) { return (unsigned char)ch < 0x20; })
                          ? "holds a control character"
                          : NULL;
    if (why == NULL)
        return true;
    outcome->problem = INSTALL_BAD_OPTIONS;
    outcome->error = std::string("the name of the package to remove ") + why;
    return false;
}

/* A removal: the installer started in its own folder with the name and
 * the mode word; nothing of a package to check. */
static bool run_removal(const install_options& options, double deadline, install_outcome* outcome)
{
    package_place place;
    std::wstring installer;
    if (!check_remove_name(options.remove_name, outcome) || !locate_installer(options, &installer, outcome) ||
        !check_cancel_event(options, outcome))
        return false;
    place.inf_name = wide(options.remove_name);
    place.start_in = installer.substr(0, installer.find_last_of(L"\\/") + 1);
    place.mode = options.keep_devices ? L"--remove-keep-devices" : L"--remove";
    run_installer(installer, place, options, deadline, outcome);
    if (outcome->problem == INSTALL_OK)
        name_result(outcome);
    return outcome->problem == INSTALL_OK;
}

bool run_installation(const install_options& options, install_outcome* outcome)
{
    const double deadline = now_ms() + options.time_limit_ms;
    *outcome = install_outcome();
    if (!options.remove_name.empty())
        return run_removal(options, deadline, outcome);
    package_place place;
    std::wstring installer;
    if (!place_package(options.inf_path, &place, outcome) || !locate_installer(options, &installer, outcome) ||
        !check_answers(options, outcome) || !check_cancel_event(options, outcome) ||
        !check_before_start(options, join(place.start_in, place.inf_name), outcome))
        return false;
    /* Without the option the installer gets the INF alone, as it always has. */
    if (options.trust_signer)
        place.mode = L"--trust-signer";
    run_installer(installer, place, options, deadline, outcome);
    if (outcome->problem == INSTALL_OK)
        name_result(outcome);
    return outcome->problem == INSTALL_OK;
}

} // namespace tavrin
