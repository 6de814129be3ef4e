/*
 * One run of the installer: the pipe, the start, the connection, the
 * conversation, the end. The pipe and the process are owned here, so
 * that every path, an exception's too, lets go of them.
 *
 * An installer that has not connected has changed nothing (connecting is
 * its first step), so a run that gives up on it before then (time limit,
 * cancel, a stranger on the pipe, an exception) ends it and waits for it:
 * otherwise it would connect to the next run's pipe and be refused there
 * as a stranger. Once it has connected it is never ended: it may be
 * installing a driver, and it finishes on its own.
 */
#include "installer_process.h"

#include "conversation.h"
#include "frame_dispatch.h"
#include "installer_pipe.h"
#include "installer_start.h"
#include "base/owned_handles.h"
#include "run_outcome.h"
#include "base/text.h"

namespace tavrin {

/* How long an installer that was told to end may take to be gone. */
static const DWORD END_WAIT_MS = 5000;
/* The exit code of an installer the library ended. */
static const UINT ENDED_EXIT_CODE = ERROR_CANCELLED;

/* Installers of this process's runs that could not be ended, for the
 * refusal of a later run to name: a few pids, no allocation. */
static SRWLOCK g_left_lock = SRWLOCK_INIT;
static DWORD g_left_running[8];
static unsigned g_left_next = 0;

static void remember_left_running(DWORD pid)
{
    AcquireSRWLockExclusive(&g_left_lock);
    g_left_running[g_left_next++ % (sizeof g_left_running / sizeof g_left_running[0])] = pid;
    ReleaseSRWLockExclusive(&g_left_lock);
}

static bool was_left_running(DWORD pid)
{
    bool found = false;
    AcquireSRWLockShared(&g_left_lock);
    for (DWORD p : g_left_running)
        found = found || (pid != 0 && p == pid);
    ReleaseSRWLockShared(&g_left_lock);
    return found;
}

/* The installer this run started, until the run is over with it. */
class started_installer {
public:
    explicit started_installer(HANDLE process) : process_(process), pid_(process != NULL ? GetProcessId(process) : 0)
    {
    }

    bool valid() const { return process_.valid(); }
    HANDLE get() const { return process_.get(); }
    DWORD pid() const { return pid_; }
    /* It connected and was accepted: from now on it finishes on its own. */
    void accept() { connected_ = true; }
    bool connected() const { return connected_; }

    /* Ends it if it has not connected and is still running, and waits for
     * it. What became of it, for the error: "" when it had ended on its
     * own. */
    std::string end_unconnected()
    {
        if (connected_ || !process_.valid() || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0)
            return std::string();
        connected_ = true; /* once is enough */
        if (!TerminateProcess(process_.get(), ENDED_EXIT_CODE)) {
            const DWORD err = GetLastError();
            remember_left_running(pid_);
            return "the installer (pid " + std::to_string(pid_) + ") could not be ended (" + system_error_text(err) +
                   ") and may still run; until it ends, a new run refuses it as a stranger on the pipe";
        }
        if (WaitForSingleObject(process_.get(), END_WAIT_MS) != WAIT_OBJECT_0) {
            remember_left_running(pid_);
            return "the installer (pid " + std::to_string(pid_) + ") was told to end but had not within " +
                   std::to_string(END_WAIT_MS) + " ms, and may still run";
        }
        return "the installer was ended before it changed anything";
    }

private:
    unique_handle process_;
    DWORD pid_;
    bool connected_ = false;
};

/* An exception's path: not connected, it is ended all the same. (cppcheck
 * does not see a function used as a template's argument.) */
// cppcheck-suppress unusedFunction
static void end_if_unconnected(started_installer* process)
{
    if (!process->connected())
        (void)process->end_unconnected();
}
using unconnected_installer_guard = unique_any<started_installer*, end_if_unconnected>;

/* The file name of a process's program, "" when it cannot be read. */
static std::wstring program_name(DWORD pid)
{
    unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    wchar_t path[MAX_PATH * 2];
    DWORD size = sizeof path / sizeof path[0];
    if (!process.valid() || !QueryFullProcessImageNameW(process.get(), 0, path, &size))
        return std::wstring();
    const std::wstring full(path, size);
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

/* The refusal of a client that is not our installer, in words that say
 * what it likely is and what to do. */
static std::string stranger_text(DWORD client)
{
    const std::string pid = std::to_string(client);
    if (was_left_running(client))
        return "process " + pid + " connected to the pipe instead of the installer: it is the installer of an " +
               "earlier run, which could not be ended when that run was given up and is still running; it was " +
               "refused and this run's installer was ended. Wait until process " + pid + " has ended, then try again";
    if (_wcsicmp(program_name(client).c_str(), L"tavrin-installer.exe") == 0)
        return "process " + pid + " connected to the pipe instead of the installer: it is another " +
               "tavrin-installer.exe, not the one this run started (perhaps one an earlier run gave up on, still " +
               "running); it was refused and this run's installer was ended. Wait until process " + pid +
               " has ended, then try again";
    return "process " + pid + " connected to the pipe instead of the installer; it was refused";
}

/* Adds what became of the installer to a problem's text. */
static void tell_installer(install_outcome* outcome, const std::string& what)
{
    if (outcome->problem != INSTALL_OK && !what.empty())
        outcome->error += "; " + what;
}

static bool cancel_set(const install_options& options)
{
    return options.cancel_event != NULL && WaitForSingleObject(options.cancel_event, 0) == WAIT_OBJECT_0;
}

void run_installer(const std::wstring& installer, const package_place& place, const install_options& options,
                   double deadline, install_outcome* outcome)
{
    if (cancel_set(options)) {
        fail(outcome, INSTALL_CANCELLED, "the run was cancelled before the installer was started");
        return;
    }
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
    if (cancel_set(options)) {
        fail(outcome, INSTALL_CANCELLED, "the run was cancelled before the installer was started");
        return;
    }
    started_installer process(start_installer(installer, place.start_in, place.inf_name, place.mode, runas, options.owner_window,
                                             &err));
    const unconnected_installer_guard guard(&process);
    if (!process.valid()) {
        fail(outcome, INSTALL_START_FAILED, start_failure(installer, err));
        return;
    }
    outcome->process_id = process.pid();
    outcome->elevated_start = runas;

    switch (await_installer(pipe.get(), process.get(), ms_until(deadline), &err, options.cancel_event)) {
    case CONNECT_OK: {
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(pipe.get(), &client) || client != outcome->process_id) {
            fail(outcome, INSTALL_STRANGER, stranger_text(client));
            break;
        }
        process.accept();
        /* A callback that throws has stopped the reader; the pipe is let go
         * of and the installer finishes on its own. */
        tell_conversation(converse_and_dispatch(pipe.get(), options, &deadline), options, outcome);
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
    case CONNECT_CANCELLED:
        fail(outcome, INSTALL_CANCELLED, "the run was cancelled before the installer connected");
        break;
    }
    /* Our end goes first, so that an installer still writing sees the pipe
     * closed instead of blocking on it. */
    pipe.reset();

    if (!process.connected())
        tell_installer(outcome, process.end_unconnected());
    /* The closing limit, or what is left of the time limit; a cancel ends
     * the wait too. */
    HANDLE waits[2] = {process.get(), options.cancel_event};
    const DWORD woke = WaitForMultipleObjects(options.cancel_event != NULL ? 2 : 1, waits, FALSE, ms_until(deadline));
    if (woke == WAIT_OBJECT_0) {
        outcome->exited = GetExitCodeProcess(process.get(), &outcome->exit_code) != FALSE;
        return;
    }
    const std::string running =
        "the installer (pid " + std::to_string(process.pid()) + ") is still running and will finish on its own";
    if (outcome->problem != INSTALL_OK)
        tell_installer(outcome, running);
    else if (woke == WAIT_OBJECT_0 + 1)
        outcome->warning = "the run was cancelled after the installer's result, which stands; " + running;
    else if (outcome->warning.empty())
        outcome->warning = did_not_end_in_time(options);
}

} // namespace tavrin
