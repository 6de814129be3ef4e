/*
 * One installation as an application runs it. Everything that can be
 * refused is refused before the installer starts (options, pipe name), so
 * a refusal never costs the user a consent prompt. The installer is
 * started once the pipe exists, since it makes a single connection
 * attempt; the client that connects must be the process we started,
 * because the answers we give are what an elevated process will act on.
 */
#include "installation.h"

#include "conversation.h"
#include "frame_decoder.h"
#include "installer_pipe.h"
#include "package_check.h"
#include "text.h"

#include <objbase.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <deque>
#include <exception>
#include <new>

namespace tavrin {

static const size_t ANSWER_TEXT_MAX = TAVRIN_REPLY_TEXT_MAX; /* one write with its NUL */
static const wchar_t* const INSTALLER_FILE = L"tavrin-installer.exe";
/* What frames waiting for the caller's callbacks may take before log and
 * setup-log lines are dropped (and counted) instead of queued. */
static const size_t QUEUE_LIMIT_BYTES = 64u << 20;
/* The longest working folder Windows gives a process (MAX_PATH less the
 * backslash and NUL it adds). */
static const size_t WORKING_FOLDER_MAX = MAX_PATH - 2;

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
};

const char* install_problem_name(install_problem problem)
{
    for (const auto& p : k_problem_names)
        if (p.problem == problem)
            return p.name;
    return "unknown";
}

bool running_elevated()
{
    HANDLE token = NULL;
    TOKEN_ELEVATION elevation;
    DWORD size = 0;
    bool elevated = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                   elevation.TokenIsElevated != 0;
        CloseHandle(token);
    }
    return elevated;
}

/* The full form of path, or "" when it has none. */
static std::wstring full_path(const std::wstring& path)
{
    DWORD n = GetFullPathNameW(path.c_str(), 0, NULL, NULL);
    if (n == 0)
        return std::wstring();
    std::wstring full(n, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), NULL);
    if (got == 0 || got >= n)
        return std::wstring();
    full.resize(got);
    return full;
}

/* The folder of the module that holds this code (tavrin_parent.dll, or the
 * program the static library is linked into), with its backslash; "" when
 * it cannot be found, for the caller to refuse rather than guess. */
static std::wstring our_folder()
{
    HMODULE self = NULL;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(const void*)k_problem_names, &self))
        return std::wstring();
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(self, path.data(), (DWORD)path.size());
    if (n == 0 || n >= path.size())
        return std::wstring();
    path.resize(n);
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

/* The short form of path, or "" when the volume has none. */
static std::wstring short_path(const std::wstring& path)
{
    DWORD n = GetShortPathNameW(path.c_str(), NULL, 0);
    if (n == 0)
        return std::wstring();
    std::wstring s(n, L'\0');
    DWORD got = GetShortPathNameW(path.c_str(), s.data(), n);
    if (got == 0 || got >= n)
        return std::wstring();
    s.resize(got);
    return s;
}

/* name in folder; a drive's root already ends in its backslash. */
static std::wstring join(const std::wstring& folder, const std::wstring& name)
{
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

/* Chooses the folder to start the installer in: the package folder as it
 * is, or its short form where the volume has one. False with the reason
 * when neither can be a working folder. */
static bool choose_folder(const std::wstring& folder, std::wstring* start_in, std::string* why)
{
    if (folder.size() <= WORKING_FOLDER_MAX) {
        *start_in = folder;
        return true;
    }
    std::wstring short_folder = short_path(folder);
    if (!short_folder.empty() && short_folder.size() <= WORKING_FOLDER_MAX) {
        *start_in = short_folder;
        return true;
    }
    *why = "the package folder " + utf8(folder) + " is " + std::to_string(folder.size()) +
           " characters long, more than the " + std::to_string(WORKING_FOLDER_MAX) +
           " a working folder may have, and has no shorter form; move the package to a shorter path";
    return false;
}

static bool is_file(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static bool fail(install_outcome* outcome, install_problem problem, const std::string& error)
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

static std::string did_not_end_in_time(const install_options& options)
{
    return "the installer did not end within " + std::to_string(options.closing_limit_ms) +
           " ms of its result; it is left to finish";
}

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

/* Starts the installer in folder with inf_name as its only argument.
 * Returns its process handle, or NULL with *error set. */
static HANDLE start_installer(const std::wstring& installer, const std::wstring& folder, const std::wstring& inf_name,
                              bool runas, DWORD* error)
{
    const std::wstring argument = L"\"" + inf_name + L"\"";
    *error = 0;
    if (runas) {
        SHELLEXECUTEINFOW info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"runas";
        info.lpFile = installer.c_str();
        info.lpParameters = argument.c_str();
        info.lpDirectory = folder.c_str();
        info.nShow = SW_HIDE;
        /* The shell may hand the verb to COM objects of its own. */
        HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        BOOL ok = ShellExecuteExW(&info);
        DWORD err = ok ? 0 : GetLastError();
        if (SUCCEEDED(com))
            CoUninitialize();
        if (!ok) {
            *error = err;
            return NULL;
        }
        if (info.hProcess == NULL)
            *error = ERROR_INVALID_HANDLE;
        return info.hProcess;
    }

    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    memset(&process, 0, sizeof process);
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + installer + L"\" " + argument;
    if (!CreateProcessW(installer.c_str(), command.data(), NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, folder.c_str(),
                        &startup, &process)) {
        *error = GetLastError();
        return NULL;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

/* Hands one frame to its callback; counts results. */
static void dispatch(const frame& f, const install_options& options, int* results, int* last_result)
{
    const install_callbacks& cb = options.callbacks;
    switch (f.type) {
    case FRAME_LOG:
        if (cb.on_log)
            cb.on_log(f.text);
        break;
    case FRAME_SYSLOG:
        if (cb.on_setup_log)
            cb.on_setup_log(f.text);
        break;
    case FRAME_REQ_DEVICE_ID:
        if (cb.on_request)
            cb.on_request(f.type, options.device_id);
        break;
    case FRAME_REQ_HARDWARE_ID:
        if (cb.on_request)
            cb.on_request(f.type, options.hardware_id);
        break;
    case FRAME_REQ_USER_SID:
        if (cb.on_request)
            cb.on_request(f.type, options.user_sid);
        break;
    case FRAME_BUSY_BEGIN:
        if (cb.on_busy_begin)
            cb.on_busy_begin();
        break;
    case FRAME_BUSY_END:
        if (cb.on_busy_end)
            cb.on_busy_end();
        break;
    case FRAME_WORK_DONE:
        if (cb.on_work_done)
            cb.on_work_done();
        break;
    case FRAME_RESULT:
        ++*results;
        *last_result = f.result;
        if (cb.on_result)
            cb.on_result(f.result);
        break;
    }
}

/* What one conversation brings: frames the reader thread has decoded and
 * the caller's thread has not yet handed on, and how it ended. */
struct frame_queue {
    CRITICAL_SECTION lock;
    HANDLE signal = NULL; /* auto-reset: frames, or the end, are waiting */
    std::deque<frame> frames;
    size_t bytes = 0;     /* what the queued frames take */
    size_t dropped = 0;   /* text frames dropped over QUEUE_LIMIT_BYTES */
    bool ended = false;
    conversation_end end = CONVERSATION_CLOSED;
    conversation_report report;
    volatile LONG stop = 0; /* a callback threw: stop reading */
    HANDLE stop_event = NULL; /* manual-reset, set with stop */
};

struct reader_job {
    HANDLE pipe;
    double deadline; /* for the result, then for the installer's closing */
    const install_options* options;
    frame_queue* queue;
    bool result_seen;
};

/* The replies come from the options alone, so the reader answers at once
 * whatever the caller's thread is doing. */
static bool reply_from_options(const install_options& options, uint8_t request, std::string* reply)
{
    const std::string* answers[] = {&options.device_id, &options.hardware_id, &options.user_sid};
    *reply = *answers[request - FRAME_REQ_DEVICE_ID];
    reply->push_back('\0');
    return true;
}

static void enqueue(frame_queue* q, const frame& f)
{
    const size_t size = sizeof f + f.text.size();
    EnterCriticalSection(&q->lock);
    if ((f.type == FRAME_LOG || f.type == FRAME_SYSLOG) && q->bytes + size > QUEUE_LIMIT_BYTES) {
        q->dropped++;
    } else {
        q->frames.push_back(f);
        q->bytes += size;
    }
    LeaveCriticalSection(&q->lock);
    SetEvent(q->signal);
}

static void finish(frame_queue* q, conversation_end end, const conversation_report& report)
{
    EnterCriticalSection(&q->lock);
    q->ended = true;
    q->end = end;
    q->report = report;
    LeaveCriticalSection(&q->lock);
    SetEvent(q->signal);
}

/* The reader thread: the whole conversation, frames into the queue. */
static DWORD WINAPI read_installer(void* param)
{
    reader_job* job = (reader_job*)param;
    conversation_report report;
    conversation_end end = CONVERSATION_READ_FAILED;
    try {
        conversation_hooks hooks;
        const install_options& options = *job->options;
        hooks.reply = [&options](uint8_t request, std::string* reply) {
            return reply_from_options(options, request, reply);
        };
        hooks.on_frame = [job](const frame& f) {
            /* From the result on, the closing limit counts: converse reads
             * the deadline again before its next wait. */
            if (f.type == FRAME_RESULT && !job->result_seen) {
                job->result_seen = true;
                job->deadline = f.time_ms + job->options->closing_limit_ms;
            }
            enqueue(job->queue, f);
        };
        hooks.next_read = [job] { return InterlockedCompareExchange(&job->queue->stop, 0, 0) == 0; };
        hooks.stop_event = job->queue->stop_event;
        end = converse(job->pipe, job->deadline, hooks, &report);
    } catch (const std::bad_alloc&) {
        report.read_error = ERROR_NOT_ENOUGH_MEMORY;
        end = CONVERSATION_READ_FAILED;
    }
    finish(job->queue, end, report);
    return 0;
}

/* The conversation on its own thread; the callbacks on this one. Returns
 * how it ended; *deadline comes back moved once the result has come. */
static conversation_end converse_and_dispatch(HANDLE pipe, const install_options& options, double* deadline,
                                              conversation_report* report, int* results, int* result,
                                              size_t* dropped)
{
    frame_queue q;
    reader_job job = {pipe, *deadline, &options, &q, false};
    HANDLE reader = NULL;
    bool ended = false;
    std::exception_ptr thrown;
    InitializeCriticalSection(&q.lock);
    q.signal = CreateEventW(NULL, FALSE, FALSE, NULL);
    q.stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (q.signal != NULL && q.stop_event != NULL)
        reader = CreateThread(NULL, 0, read_installer, &job, 0, NULL);
    if (reader == NULL) {
        report->read_error = GetLastError();
        q.end = CONVERSATION_READ_FAILED;
        goto done;
    }
    while (!ended) {
        std::deque<frame> batch;
        WaitForSingleObject(q.signal, INFINITE);
        EnterCriticalSection(&q.lock);
        batch.swap(q.frames);
        q.bytes = 0;
        ended = q.ended;
        LeaveCriticalSection(&q.lock);
        try {
            for (const frame& f : batch)
                if (!thrown)
                    dispatch(f, options, results, result);
        } catch (...) {
            /* The reader must be gone before this frame's memory is, so
             * the exception waits until it has stopped. */
            thrown = std::current_exception();
            InterlockedExchange(&q.stop, 1);
            SetEvent(q.stop_event);
        }
    }
    WaitForSingleObject(reader, INFINITE);
    *deadline = job.deadline;
    *report = q.report;
    *dropped = q.dropped;

done:
    if (reader != NULL)
        CloseHandle(reader);
    if (q.signal != NULL)
        CloseHandle(q.signal);
    if (q.stop_event != NULL)
        CloseHandle(q.stop_event);
    DeleteCriticalSection(&q.lock);
    if (thrown)
        std::rethrow_exception(thrown);
    return q.end;
}

/* The conversation and what its end means for the outcome. deadline is
 * the time limit for the result; once the result is in, it becomes the
 * closing limit, for the rest of the conversation and the process's end. */
static void talk(HANDLE pipe, const install_options& options, double* deadline, install_outcome* outcome)
{
    int results = 0, result = 0;
    conversation_report report;
    conversation_end end =
        converse_and_dispatch(pipe, options, deadline, &report, &results, &result, &outcome->dropped_lines);
    if (end == CONVERSATION_TIME_LIMIT && results == 0) {
        fail(outcome, INSTALL_TIME_LIMIT, no_result_in_time(options));
    } else if (end == CONVERSATION_TIME_LIMIT && results == 1) {
        outcome->result_code = result;
        outcome->warning = did_not_end_in_time(options);
    } else if (end == CONVERSATION_UNKNOWN_TYPE) {
        char hex[8];
        (void)snprintf(hex, sizeof hex, "0x%02X", report.bad_type);
        fail(outcome, INSTALL_BROKEN_STREAM, std::string("the installer sent an unknown message type ") + hex);
    } else if (end == CONVERSATION_READ_FAILED) {
        fail(outcome, INSTALL_BROKEN_STREAM, "reading the pipe failed: " + system_error_text(report.read_error));
    } else if (end != CONVERSATION_CLOSED && end != CONVERSATION_TIME_LIMIT) {
        fail(outcome, INSTALL_BROKEN_STREAM, conversation_problem(end));
    } else if (results == 0) {
        fail(outcome, INSTALL_BROKEN_STREAM, "the installer closed the pipe without sending a result");
    } else if (results > 1) {
        fail(outcome, INSTALL_BROKEN_STREAM, "the installer sent " + std::to_string(results) + " results");
    } else {
        outcome->result_code = result;
    }
}

/* The package check with its findings given to the caller; false when an
 * error stops the run (unless the check is off). */
static bool check_before_start(const install_options& options, const std::wstring& inf, install_outcome* outcome)
{
    std::string first_error;
    for (const package_finding& f : check_package(inf, options.hardware_id)) {
        if (f.error)
            outcome->check_errors++;
        else
            outcome->check_warnings++;
        if (f.error && first_error.empty())
            first_error = f.text;
        if (options.callbacks.on_check)
            options.callbacks.on_check(f.error, f.text);
    }
    if (first_error.empty() || !options.check)
        return true;
    return fail(outcome, INSTALL_PACKAGE_REFUSED, "the package check refused the INF: " + first_error);
}

bool run_installation(const install_options& options, install_outcome* outcome)
{
    double deadline = now_ms() + options.time_limit_ms;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE process = NULL;
    DWORD err = 0;
    bool runas = false;
    std::wstring inf, folder, inf_name, installer, start_in;
    std::string why;
    size_t slash;
    *outcome = install_outcome();

    inf = full_path(options.inf_path);
    if (options.inf_path.empty() || inf.empty() || !is_file(inf)) {
        fail(outcome, INSTALL_BAD_OPTIONS, "the INF file " + utf8(options.inf_path) + " does not exist");
        goto done;
    }
    slash = inf.find_last_of(L'\\');
    folder = inf.substr(0, slash);
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\'; /* a drive's root keeps its backslash */
    inf_name = inf.substr(slash + 1);
    if (!choose_folder(folder, &start_in, &why)) {
        fail(outcome, INSTALL_FOLDER_REFUSED, why);
        goto done;
    }
    if (options.installer.empty()) {
        std::wstring ours = our_folder();
        if (ours.empty()) {
            fail(outcome, INSTALL_BAD_OPTIONS,
                 "the folder of the parent library cannot be found; give the installer's full path");
            goto done;
        }
        installer = ours + INSTALLER_FILE;
    } else {
        installer = full_path(options.installer);
    }
    if (installer.empty() || !is_file(installer)) {
        fail(outcome, INSTALL_BAD_OPTIONS, "the installer " + utf8(installer.empty() ? options.installer : installer) +
                                               " does not exist");
        goto done;
    }
    if (!check_answer("device id", options.device_id, outcome) ||
        !check_answer("hardware id", options.hardware_id, outcome) ||
        !check_answer("user SID", options.user_sid, outcome))
        goto done;

    if (!check_before_start(options, join(start_in, inf_name), outcome))
        goto done;

    switch (create_installer_pipe(false, &pipe, &err, 0, options.elevate == ELEVATE_NEVER)) {
    case PIPE_CREATED:
        break;
    case PIPE_NAME_TAKEN:
        fail(outcome, INSTALL_PIPE_TAKEN,
             "another process already holds the pipe " + utf8(INSTALLER_PIPE_NAME) + "; the installer was not started");
        goto done;
    case PIPE_FAILED:
        fail(outcome, INSTALL_PIPE_FAILED, "cannot create the pipe: " + system_error_text(err));
        goto done;
    }

    runas = options.elevate == ELEVATE_ALWAYS || (options.elevate == ELEVATE_IF_NEEDED && !running_elevated());
    if (options.callbacks.on_starting)
        options.callbacks.on_starting(runas);
    process = start_installer(installer, start_in, inf_name, runas, &err);
    if (process == NULL) {
        fail(outcome, INSTALL_START_FAILED,
             err == ERROR_CANCELLED ? "administrative rights were refused; the installer was not started"
                                    : "cannot start " + utf8(installer) + ": " + system_error_text(err, utf8(installer)));
        goto done;
    }
    outcome->process_id = GetProcessId(process);
    outcome->elevated_start = runas;

    switch (await_installer(pipe, process, ms_until(deadline), &err)) {
    case CONNECT_OK: {
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(pipe, &client) || client != outcome->process_id) {
            fail(outcome, INSTALL_STRANGER,
                 "process " + std::to_string(client) + " connected to the pipe instead of the installer");
            break;
        }
        try {
            talk(pipe, options, &deadline, outcome);
        } catch (...) {
            /* A callback threw: the reader has stopped; let go of the
             * installer, which finishes on its own. */
            CloseHandle(pipe);
            CloseHandle(process);
            throw;
        }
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
    CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;

    if (WaitForSingleObject(process, ms_until(deadline)) == WAIT_OBJECT_0)
        outcome->exited = GetExitCodeProcess(process, &outcome->exit_code) != FALSE;
    else if (outcome->problem == INSTALL_OK && outcome->warning.empty())
        outcome->warning = did_not_end_in_time(options);

    if (outcome->problem == INSTALL_OK) {
        const result_info* info = describe_result(outcome->result_code);
        outcome->result_name = info != NULL ? info->name : "";
        outcome->result_meaning = info != NULL ? info->meaning : "";
    }

done:
    if (process != NULL)
        CloseHandle(process);
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    return outcome->problem == INSTALL_OK;
}

} // namespace tavrin
