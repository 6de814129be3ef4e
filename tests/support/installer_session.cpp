/*
 * One scripted session. The pipe is the same as the library's (created
 * before the installer starts, since it makes one connection attempt); the
 * installer is always started directly with CreateProcessW, so that the
 * test controls its environment and sees its console output.
 */
#include "installer_session.h"
#include "process_start.h"

#include <psapi.h>

#include <stdlib.h>
#include <string.h>

namespace tavrin {

// Copies text and adds one explicit NUL, so "" becomes a single zero byte, which still differs
// from a silent answer where nothing is written.
answer reply_text(const std::string& text)
{
    answer a;
    a.bytes = text;
    a.bytes.push_back('\0');
    return a;
}

/* The parent's environment with the given entries set or replaced. */
static std::wstring environment_block(const std::vector<std::wstring>& overrides)
{
    // Builds the block CreateProcessW expects: each entry ends in a NUL and one more NUL ends the
    // whole. The parent's entries are copied first, so its own environment is never changed.
    std::vector<std::wstring> entries;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1)
        entries.push_back(p);
    FreeEnvironmentStringsW(env);
    for (const std::wstring& o : overrides) {
        // The name is kept with its '=', so "PATH=C:\x" is compared on the five characters
        // "PATH=": "Path=..." is replaced but "PATHEXT=..." stays. The search starts at index 1
        // because Windows keeps entries such as "=C:=C:\dir" whose name itself begins with '='. An
        // override must have an '=' after its first character.
        std::wstring name = o.substr(0, o.find(L'=', 1) + 1);
        // Windows ignores case in variable names, hence the comparison without case. The erase
        // yields the next position, so the iterator stays valid.
        for (auto it = entries.begin(); it != entries.end();)
            it = _wcsnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? entries.erase(it) : it + 1;
        entries.push_back(o);
    }
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Shared with the reader thread: pipe is set before the thread starts, and text is appended to by
// that thread alone while it runs.
struct console_reader {
    HANDLE pipe;
    std::string text;
};

// Runs beside the session so that an installer printing more than the pipe buffer holds does not
// block. The loop ends when the read fails, which happens once every write handle of the pipe is
// closed.
static DWORD WINAPI read_console(void* param)
{
    console_reader* reader = (console_reader*)param;
    char buffer[512];
    DWORD got;
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, NULL) && got > 0)
        reader->text.append(buffer, got);
    return 0;
}

/* The scripted parent's part of a conversation. */
struct parent_script {
    // The pointers are borrowed from run_installer_session, and the hooks capture this struct by
    // pointer, so it has to outlive the conversation.
    const session_options* options;
    session_result* result;
    HANDLE pipe;
    HANDLE process;
    double deadline;
    parent_move move;   /* the move being made */
    bool moved;         /* after_frame has made its move */
};

/* Hooks that record every frame, answer from the script and make the
 * script's move. */
static conversation_hooks scripted_hooks(parent_script* script)
{
    // The hooks keep references to the options and the result, not copies.
    const session_options& options = *script->options;
    session_result* result = script->result;
    conversation_hooks hooks;
    hooks.reply = [&options, result](uint8_t request, std::string* reply) {
        // Recorded before the answer is chosen, so a request left unanswered on purpose is listed
        // too.
        result->requests_seen.push_back(request);
        // The request byte itself picks the answer: FRAME_REQ_DEVICE_ID gives answers[0], the next
        // two values answers[1] and answers[2]. A value outside these three would index past the
        // array.
        const answer& a = options.answers[request - FRAME_REQ_DEVICE_ID];
        if (a.silent)
            return false;
        // The wait happens on the conversing thread itself and uses up part of the session's time
        // limit.
        if (a.delay_ms > 0)
            Sleep(a.delay_ms);
        *reply = a.bytes;
        return true;
    };
    // The frame is stored before any callback runs. after_frame is asked again after each
    // KEEP_READING; its first other move sets moved for good, so frames read later, after the
    // installer's exit, cannot start a second move.
    hooks.on_frame = [&options, script, result](const frame& f) {
        result->frames.push_back(f);
        if (options.on_frame)
            options.on_frame(f);
        if (options.after_frame && !script->moved) {
            script->move = options.after_frame(f, script->pipe);
            script->moved = script->move != KEEP_READING;
        }
    };
    // Carries out the move chosen in on_frame. Refusing the read leaves script->move as it was,
    // which is how converse_scripted can tell the caller why the conversation was left.
    hooks.next_read = [script] {
        if (script->move == CLOSE_OUR_END)
            return false;
        if (script->move == READ_AFTER_EXIT) {
            /* Past the time limit the installer is ended as any other. */
            if (WaitForSingleObject(script->process, ms_until(script->deadline)) != WAIT_OBJECT_0)
                return false;
            script->move = KEEP_READING; /* what is left is read now */
        }
        return true;
    };
    return hooks;
}

/* Converses until the end; returns the move that ended it early, or
 * KEEP_READING. */
static parent_move converse_scripted(parent_script* script)
{
    // A conversation that closed normally or was left by the script sets no error; a failed read
    // is reported with its code and other endings by their description. close_ms is copied
    // whichever way it ended.
    session_result* result = script->result;
    conversation_report report;
    conversation_end end = converse(script->pipe, script->deadline, scripted_hooks(script), &report);
    result->close_ms = report.close_ms;
    if (end == CONVERSATION_READ_FAILED)
        result->error = "pipe read failed with " + std::to_string(report.read_error);
    else if (end != CONVERSATION_CLOSED && end != CONVERSATION_LEFT)
        result->error = conversation_problem(end);
    // After CLOSE_OUR_END the caller must close the pipe. READ_AFTER_EXIT comes back only when the
    // wait for the exit failed or ran out of time; the pipe then stays open and the caller's own
    // time limit check ends the installer.
    return end == CONVERSATION_LEFT ? script->move : KEEP_READING;
}

// A FILETIME counts 100 ns units in two 32-bit halves, so 10000 units make a millisecond: a
// difference of 15,000,000 units is 1500 ms.
static double filetime_ms(const FILETIME& t)
{
    return (double)(((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime) / 10000.0;
}

/* Where an entry of the system's process list (SYSTEM_PROCESS_INFORMATION,
 * 64-bit layout) keeps what we read of it. */
static const size_t ENTRY_NEXT_OFFSET = 0;   /* ULONG: the next entry, 0 for the last */
static const size_t ENTRY_USER_TIME = 40;    /* LARGE_INTEGER, 100 ns units */
static const size_t ENTRY_KERNEL_TIME = 48;  /* LARGE_INTEGER */
static const size_t ENTRY_PROCESS_ID = 80;   /* HANDLE */

// The function is looked up in ntdll.dll at run time, so it needs a matching pointer type here.
typedef LONG(NTAPI* query_system_information_fn)(ULONG, void*, ULONG, ULONG*);
static const ULONG SYSTEM_PROCESS_INFORMATION = 5;

// Takes a snapshot of the whole process list and walks it for the one id. The result stays -1 when
// the function is not found, memory runs out, no query succeeds or the id is not in the list.
double running_process_cpu_ms(DWORD process_id)
{
    // Static, so the lookup is made once and its result, even NULL, is kept.
    static query_system_information_fn query = (query_system_information_fn)(void*)GetProcAddress(
        GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    double cpu = -1;
    ULONG size = 1 << 18;
    if (query == NULL)
        return -1;
    // The list's size is not known beforehand, so each failed query is repeated with twice the
    // buffer: 256 KiB at first, 8 MiB at the sixth attempt.
    for (int attempt = 0; attempt < 6; attempt++, size *= 2) {
        ULONG needed = 0;
        void* list = malloc(size);
        if (list == NULL)
            return -1;
        LONG status = query(SYSTEM_PROCESS_INFORMATION, list, size, &needed);
        // The condition skips the walk altogether after a failed query, when the buffer holds no
        // usable list.
        for (size_t at = 0; status == 0;) {
            const char* entry = (const char*)list + at;
            ULONG next = 0;
            LONGLONG user = 0, kernel = 0;
            ULONG_PTR id = 0;
            // Fields are copied out by offset, which needs neither a struct declaration nor
            // aligned access.
            memcpy(&next, entry + ENTRY_NEXT_OFFSET, sizeof next);
            memcpy(&user, entry + ENTRY_USER_TIME, sizeof user);
            memcpy(&kernel, entry + ENTRY_KERNEL_TIME, sizeof kernel);
            memcpy(&id, entry + ENTRY_PROCESS_ID, sizeof id);
            // Both times are in 100 ns units, so 200,000 units together are 20 ms.
            if (id == process_id)
                cpu = (double)(user + kernel) / 10000.0;
            if (next == 0)
                break;
            // The link is a distance from the current entry, not from the start of the list.
            at += next;
        }
        free(list);
        // A successful query ends the attempts even if the process was not in it: a larger buffer
        // would not find it either.
        if (status == 0)
            break;
    }
    return cpu;
}

/* Samples the installer's working set and CPU time until it ends: an
 * ended process reports no working set under Wine, and Wine's
 * GetProcessTimes of another process gives the caller's own times. */
struct process_sampler {
    // The handle must stay open until the sampler thread has ended. peak and cpu_ms are written by
    // that thread and only ever grow; cpu_ms starts at -1, so that value means no sample was had.
    HANDLE process;
    DWORD process_id;
    size_t peak;
    double cpu_ms;
};

static DWORD WINAPI sample_process(void* param)
{
    process_sampler* sampler = (process_sampler*)param;
    unsigned round = 0;
    // The body runs before the first wait, so even an installer that ends at once gets one attempt
    // at both samples. The 5 ms wait is both the sampling interval and the check for the end.
    do {
        PROCESS_MEMORY_COUNTERS memory;
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(sampler->process, &memory, sizeof memory)) {
            // The larger of the two counters is taken, and a later, smaller reading cannot lower
            // the peak.
            size_t seen = memory.PeakWorkingSetSize > memory.WorkingSetSize ? memory.PeakWorkingSetSize
                                                                             : memory.WorkingSetSize;
            if (seen > sampler->peak)
                sampler->peak = seen;
        }
        /* The process list is a larger query: every fourth round. */
        if (round++ % 4 == 0) {
            // Rounds 0, 4, 8 and so on, thus at least 20 ms apart. The -1 for a process already
            // gone never replaces an earlier sample.
            double cpu = running_process_cpu_ms(sampler->process_id);
            if (cpu > sampler->cpu_ms)
                sampler->cpu_ms = cpu;
        }
    } while (WaitForSingleObject(sampler->process, 5) == WAIT_TIMEOUT);
    return 0;
}

// Order matters: pipe, console pipe, installer, reader and sampler threads, conversation, exit,
// then cleanup at done. One deadline covers connecting, conversing and the wait for the exit, so a
// slow early step leaves less time for the later ones.
bool run_installer_session(const session_options& options, session_result* result)
{
    const double start = now_ms();
    const double deadline = start + options.time_limit_ms;
    // Everything the cleanup reads is declared and set here, since a goto may not jump over an
    // initialization; the inner blocks keep later variables out of its way.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE console_read = NULL, console_write = NULL;
    HANDLE reader_thread = NULL;
    HANDLE sampler_thread = NULL;
    process_sampler sampler = {NULL, 0, 0, -1};
    console_reader console = {NULL, std::string()};
    PROCESS_INFORMATION process;
    STARTUPINFOW startup;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    memset(&process, 0, sizeof process);
    *result = session_result();

    // A failure here may return directly, as no other handle or thread exists yet.
    if (options.create_pipe) {
        DWORD err = 0;
        pipe_status status = create_installer_pipe(options.message_mode, &pipe, &err, options.installer_buffer_size);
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
    // CreatePipe made both ends inheritable; the installer needs only the write end.
    SetHandleInformation(console_read, HANDLE_FLAG_INHERIT, 0);

    {
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = NULL;
        startup.hStdOutput = console_write;
        startup.hStdError = console_write;
        std::wstring command = L"\"" + options.installer + L"\"";
        if (!options.command_tail.empty())
            command += L" " + options.command_tail;
        std::wstring env = environment_block(options.env);
        // CreateProcessW may write into the command line, so it gets the string's own buffer.
        // Inheritance is on for the console handles.
        BOOL started = start_test_process(options.installer.c_str(), command.data(), TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                          options.work_dir.empty() ? NULL : options.work_dir.c_str(), &startup,
                                          &process);
        // Taken at once, before CloseHandle or CreateThread can change it.
        DWORD err = GetLastError();
        /* Whatever a process that failed to start printed is read too. */
        CloseHandle(console_write);
        // Our write end must be closed before the console is read, or the reader would never see
        // the end of the output. NULL keeps the cleanup from closing it twice.
        console_write = NULL;
        console.pipe = console_read;
        reader_thread = CreateThread(NULL, 0, read_console, &console, 0, NULL);
        if (!started) {
            result->error = "cannot start the installer (error " + std::to_string(err) + ")";
            goto done;
        }
    }
    // Filled in before the thread starts, which reads both without a lock.
    sampler.process = process.hProcess;
    sampler.process_id = process.dwProcessId;
    sampler_thread = CreateThread(NULL, 0, sample_process, &sampler, 0, NULL);

    if (pipe != INVALID_HANDLE_VALUE) {
        DWORD err = 0;
        // An installer that never connects is no error by itself: connected stays false and the
        // session goes on to wait for its exit.
        result->connected = await_installer(pipe, process.hProcess, ms_until(deadline), &err) == CONNECT_OK;
        if (result->connected) {
            if (!options.early_bytes.empty())
                write_whole(pipe, options.early_bytes);
            // No conversation takes place here, so frames and requests_seen stay empty, and
            // on_closed is not called.
            if (options.close_after_connect) {
                CloseHandle(pipe);
                pipe = INVALID_HANDLE_VALUE;
            } else {
                parent_script script = {&options, result, pipe, process.hProcess, deadline, KEEP_READING, false};
                if (converse_scripted(&script) == CLOSE_OUR_END) {
                    // The handle is closed and forgotten before on_closed runs, so the callback
                    // may create a pipe of the same name.
                    CloseHandle(pipe);
                    pipe = INVALID_HANDLE_VALUE;
                    if (options.on_closed)
                        options.on_closed();
                }
            }
        }
    }

    // Unless the script closed it, our end of the pipe is still open during this wait.
    if (WaitForSingleObject(process.hProcess, ms_until(deadline)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        // TerminateProcess only asks for the end; the wait lets the exit code and end time settle.
        // An ended installer then reports 0xDEAD, and an error already found in the conversation
        // is kept.
        WaitForSingleObject(process.hProcess, 5000);
        if (result->error.empty())
            result->error = "the installer did not end within the time limit";
    }
    GetExitCodeProcess(process.hProcess, &result->exit_code);
    {
        FILETIME created, ended, kernel, user;
        if (GetProcessTimes(process.hProcess, &created, &ended, &kernel, &user))
            result->lifetime_ms = filetime_ms(ended) - filetime_ms(created);
    }

done:
    // The threads are waited for before their results are read and before the handles they use are
    // closed. If the installer never started there is no sampler, and the result keeps its
    // defaults.
    if (sampler_thread != NULL) {
        WaitForSingleObject(sampler_thread, 5000);
        CloseHandle(sampler_thread);
        result->peak_working_set = sampler.peak;
        result->cpu_ms = sampler.cpu_ms;
    }
    if (reader_thread != NULL) {
        // The reader can finish only when the installer, and anything that inherited its output,
        // has let go of the write end.
        WaitForSingleObject(reader_thread, 5000);
        CloseHandle(reader_thread);
    }
    result->console = console.text;
    /* The console shows what the installer said outside the pipe: the
     * next failure of this kind can be told from the report alone. */
    if (!result->error.empty())
        result->error += "; exit code " + std::to_string((long)result->exit_code) + ", console output: " +
                         (result->console.empty() ? std::string("none") : "\n" + result->console);
    if (process.hThread != NULL)
        CloseHandle(process.hThread);
    if (process.hProcess != NULL)
        CloseHandle(process.hProcess);
    if (console_write != NULL)
        CloseHandle(console_write);
    if (console_read != NULL)
        CloseHandle(console_read);
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    // Success means that no step set an error; a non-zero exit code alone does not make it false,
    // so tests check exit_code themselves.
    return result->error.empty();
}

} // namespace tavrin
