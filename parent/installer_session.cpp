/*
 * One scripted session. The pipe is the same as the library's (created
 * before the installer starts, since it makes one connection attempt); the
 * installer is always started directly with CreateProcessW, so that the
 * test controls its environment and sees its console output.
 */
#include "installer_session.h"

#include <psapi.h>

#include <string.h>

namespace tavrin {

// Runs one installer process against a scripted pipe server and collects what it sent, printed and
// returned. The pipe, if wanted, exists before the process does; then one thread drains the
// console output and another samples memory while the calling thread converses on the pipe and
// waits for the exit. Both threads write into structs on the runner's stack, which are read after
// the waits under done. A single absolute deadline covers connecting, conversing and exiting, so
// time spent in one stage is lost to the next.
answer reply_text(const std::string& text)
{
    answer a;
    a.bytes = text;
    // The NUL is part of the bytes sent: "ab" becomes three bytes. An answer without it has to be
    // built by hand.
    a.bytes.push_back('\0');
    return a;
}

/* The parent's environment with the given entries set or replaced. */
static std::wstring environment_block(const std::vector<std::wstring>& overrides)
{
    std::vector<std::wstring> entries;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1)
        entries.push_back(p);
    FreeEnvironmentStringsW(env);
    for (const std::wstring& o : overrides) {
        // The name keeps its '=', so "PATH=x" replaces PATH but not PATHEXT. The search starts at
        // 1 because Windows keeps entries such as "=C:=C:\dir", whose name begins with '='. An
        // override must therefore have the form name=value.
        std::wstring name = o.substr(0, o.find(L'=', 1) + 1);
        for (auto it = entries.begin(); it != entries.end();)
            it = _wcsnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? entries.erase(it) : it + 1;
        // Added after the erasing, so of two overrides with the same name the later one wins.
        entries.push_back(o);
    }
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block.push_back(L'\0');
    }
    // A second NUL after the last entry's own ends the block for CreateProcessW.
    block.push_back(L'\0');
    return block;
}

/* Samples the installer's working set until it ends: an ended process
 * reports none under Wine. */
struct memory_sampler {
    HANDLE process;
    size_t peak;
};

static DWORD WINAPI sample_memory(void* param)
{
    memory_sampler* sampler = (memory_sampler*)param;
    // Samples before the first wait, so even a very short run gets a try, then about every 5 ms
    // until the process handle is signaled.
    do {
        PROCESS_MEMORY_COUNTERS memory;
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(sampler->process, &memory, sizeof memory)) {
            size_t seen = memory.PeakWorkingSetSize > memory.WorkingSetSize ? memory.PeakWorkingSetSize
                                                                             : memory.WorkingSetSize;
            if (seen > sampler->peak)
                sampler->peak = seen;
        }
    } while (WaitForSingleObject(sampler->process, 5) == WAIT_TIMEOUT);
    return 0;
}

struct console_reader {
    HANDLE pipe;
    std::string text;
};

static DWORD WINAPI read_console(void* param)
{
    console_reader* reader = (console_reader*)param;
    char buffer[512];
    DWORD got;
    // Ends when the last write end of the pipe is closed, which makes ReadFile fail.
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, NULL) && got > 0)
        reader->text.append(buffer, got);
    return 0;
}

/* Hooks that record every frame and answer from the script. */
static conversation_hooks scripted_hooks(const session_options& options, session_result* result)
{
    // The lambdas keep a reference to options and the result pointer, so both must outlive the
    // hooks.
    conversation_hooks hooks;
    hooks.reply = [&options, result](uint8_t request, std::string* reply) {
        result->requests_seen.push_back(request);
        // Answers are indexed by distance from FRAME_REQ_DEVICE_ID, so that request takes
        // answers[0] and the next code answers[1].
        const answer& a = options.answers[request - FRAME_REQ_DEVICE_ID];
        if (a.silent)
            return false;
        // Sleeps on the conversing thread, so the delay uses up the session's deadline.
        if (a.delay_ms > 0)
            Sleep(a.delay_ms);
        *reply = a.bytes;
        return true;
    };
    hooks.on_frame = [&options, result](const frame& f) {
        result->frames.push_back(f);
        if (options.on_frame)
            options.on_frame(f);
    };
    return hooks;
}

// Leaves the error empty only for CONVERSATION_CLOSED; any other end makes the session fail.
static void converse_scripted(HANDLE pipe, const session_options& options, double deadline, session_result* result)
{
    conversation_report report;
    conversation_end end = converse(pipe, deadline, scripted_hooks(options, result), &report);
    result->close_ms = report.close_ms;
    if (end == CONVERSATION_READ_FAILED)
        result->error = "pipe read failed with " + std::to_string(report.read_error);
    else if (end != CONVERSATION_CLOSED)
        result->error = conversation_problem(end);
}

// True means that no error text was set. A nonzero exit code or an installer that never connected
// does not make it false; the caller reads those from the result.
bool run_installer_session(const session_options& options, session_result* result)
{
    const double start = now_ms();
    const double deadline = start + options.time_limit_ms;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE console_read = NULL, console_write = NULL;
    HANDLE reader_thread = NULL;
    HANDLE sampler_thread = NULL;
    memory_sampler sampler = {NULL, 0};
    console_reader console = {NULL, std::string()};
    PROCESS_INFORMATION process;
    STARTUPINFOW startup;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    // Zeroed so that the cleanup can tell whether a process was started.
    memset(&process, 0, sizeof process);
    *result = session_result();

    if (options.create_pipe) {
        DWORD err = 0;
        pipe_status status = create_installer_pipe(options.message_mode, &pipe, &err);
        if (status != PIPE_CREATED) {
            result->error = status == PIPE_NAME_TAKEN
                                ? "another process holds the pipe name (error " + std::to_string(err) + ")"
                                : "cannot create the pipe (error " + std::to_string(err) + ")";
            return false;
        }
    }

    if (!CreatePipe(&console_read, &console_write, &inherit, 0)) {
        result->error = "cannot create the console pipe";
        goto done;
    }
    // The inherit attributes apply to both ends, but the installer needs only the write end.
    SetHandleInformation(console_read, HANDLE_FLAG_INHERIT, 0);

    {
        // The inner block ends the scope of command and env before done, since a goto may not jump
        // over their initialization.
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = NULL;
        startup.hStdOutput = console_write;
        startup.hStdError = console_write;
        // Quoted so that a path with spaces stays one argument; the tail is appended as it is,
        // with any quoting left to the caller.
        std::wstring command = L"\"" + options.installer + L"\"";
        if (!options.command_tail.empty())
            command += L" " + options.command_tail;
        std::wstring env = environment_block(options.env);
        if (!CreateProcessW(options.installer.c_str(), command.data(), NULL, NULL, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                            options.work_dir.empty() ? NULL : options.work_dir.c_str(), &startup, &process)) {
            result->error = "cannot start the installer (error " + std::to_string(GetLastError()) + ")";
            goto done;
        }
    }
    // Our copy must go, or the reader would never see the end of the output.
    CloseHandle(console_write);
    console_write = NULL;
    console.pipe = console_read;
    // Started before any waiting, since an installer that fills the console pipe would block on
    // its next write.
    reader_thread = CreateThread(NULL, 0, read_console, &console, 0, NULL);
    sampler.process = process.hProcess;
    sampler_thread = CreateThread(NULL, 0, sample_memory, &sampler, 0, NULL);

    if (pipe != INVALID_HANDLE_VALUE) {
        DWORD err = 0;
        result->connected = await_installer(pipe, process.hProcess, ms_until(deadline), &err) == CONNECT_OK;
        if (result->connected) {
            if (!options.early_bytes.empty())
                write_whole(pipe, options.early_bytes);
            if (options.close_after_connect) {
                CloseHandle(pipe);
                // Marks the handle as closed so that done does not close it again.
                pipe = INVALID_HANDLE_VALUE;
            } else {
                converse_scripted(pipe, options, deadline, result);
            }
        }
    }

    if (WaitForSingleObject(process.hProcess, ms_until(deadline)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        // Termination completes asynchronously; without this wait the exit code could still read
        // as STILL_ACTIVE instead of 0xDEAD.
        WaitForSingleObject(process.hProcess, 5000);
        // An earlier conversation error is kept, being nearer the cause.
        if (result->error.empty())
            result->error = "the installer did not end within the time limit";
    }
    GetExitCodeProcess(process.hProcess, &result->exit_code);

done:
    // Comes before the process handle is closed, because the sampler still waits on it.
    if (sampler_thread != NULL) {
        WaitForSingleObject(sampler_thread, 5000);
        CloseHandle(sampler_thread);
        result->peak_working_set = sampler.peak;
    }
    if (reader_thread != NULL) {
        // Bounded, since a process started by the installer may have inherited the write end and
        // keep it open.
        WaitForSingleObject(reader_thread, 5000);
        CloseHandle(reader_thread);
    }
    result->console = console.text;
    if (process.hThread != NULL)
        CloseHandle(process.hThread);
    if (process.hProcess != NULL)
        CloseHandle(process.hProcess);
    // Still open here only when the installer could not be started.
    if (console_write != NULL)
        CloseHandle(console_write);
    if (console_read != NULL)
        CloseHandle(console_read);
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    return result->error.empty();
}

} // namespace tavrin
