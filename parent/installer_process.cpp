/*
 * One run of the installer: the pipe, the start, the connection, the
 * conversation, the end. The pipe and the process are owned here, so
 * that every path, an exception's too, lets go of them.
 */
#include "installer_process.h"

#include "conversation.h"
#include "frame_dispatch.h"
#include "installer_pipe.h"
#include "installer_start.h"
#include "owned_handles.h"
#include "run_outcome.h"
#include "text.h"

namespace tavrin {

/* The conversation with the installer that connected, told as the
 * outcome. */
static void talk(HANDLE pipe, const install_options& options, double* deadline, install_outcome* outcome)
{
    tell_conversation(converse_and_dispatch(pipe, options, deadline), options, outcome);
}

void run_installer(const std::wstring& installer, const package_place& place, const install_options& options,
                   double deadline, install_outcome* outcome)
{
    unique_handle pipe;
    DWORD err = 0;
    switch (create_installer_pipe(false, pipe.put(), &err, 0, options.elevate == ELEVATE_NEVER)) {
    case PIPE_CREATED:
        break;
    case PIPE_NAME_TAKEN:
        fail(outcome, INSTALL_PIPE_TAKEN,
             "another run or process already holds the pipe " + utf8(INSTALLER_PIPE_NAME) + "; the installer was not started");
        return;
    case PIPE_FAILED:
        fail(outcome, INSTALL_PIPE_FAILED, "cannot create the pipe: " + system_error_text(err));
        return;
    }

    const bool runas = starts_with_runas(options.elevate);
    if (options.callbacks.on_starting)
        options.callbacks.on_starting(runas);
    unique_handle process(start_installer(installer, place.start_in, place.inf_name, runas, options.owner_window, &err));
    if (!process.valid()) {
        fail(outcome, INSTALL_START_FAILED, start_failure(installer, err));
        return;
    }
    outcome->process_id = GetProcessId(process.get());
    outcome->elevated_start = runas;

    switch (await_installer(pipe.get(), process.get(), ms_until(deadline), &err)) {
    case CONNECT_OK: {
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(pipe.get(), &client) || client != outcome->process_id) {
            fail(outcome, INSTALL_STRANGER,
                 "process " + std::to_string(client) + " connected to the pipe instead of the installer");
            break;
        }
        /* A callback that throws has stopped the reader; the pipe and the
         * process are let go of and the installer finishes on its own. */
        talk(pipe.get(), options, &deadline, outcome);
        break;
    }
    case CONNECT_PROCESS_ENDED:
        fail(outcome, INSTALL_NOT_CONNECTED, "the installer ended without connecting to the pipe");
        break;
    case CONNECT_TIMED_OUT:
        fail(outcome, INSTALL_TIME_LIMIT,
             "the installer did not connect within " + std::to_string(options.time_limit_ms) + " ms");
        break;
    case CONNECT_FAILED:
        fail(outcome, INSTALL_NOT_CONNECTED, "waiting for the installer failed: " + system_error_text(err));
        break;
    }
    /* Our end goes first, so that an installer still writing sees the pipe
     * closed instead of blocking on it. */
    pipe.reset();

    if (WaitForSingleObject(process.get(), ms_until(deadline)) == WAIT_OBJECT_0)
        outcome->exited = GetExitCodeProcess(process.get(), &outcome->exit_code) != FALSE;
    else if (outcome->problem == INSTALL_OK && outcome->warning.empty())
        outcome->warning = did_not_end_in_time(options);
}

} // namespace tavrin
