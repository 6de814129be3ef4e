/*
 * One parent-side session. The pipe is created before the installer starts
 * (it makes one connection attempt), with a single instance and remote
 * clients refused. The read loop decodes frames as they arrive and answers
 * each request byte from the script; the end of the run is the installer
 * closing its end, then its process ending.
 */
#include "installer_session.h"

#include <string.h>

namespace tavrin {

const wchar_t* const INSTALLER_PIPE_NAME = L"\\\\.\\pipe\\tavrin-installer";

answer reply_text(const std::string& text)
{
    answer a;
    a.bytes = text;
    a.bytes.push_back('\0');
    return a;
}

double now_ms()
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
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
        std::wstring name = o.substr(0, o.find(L'=', 1) + 1);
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

struct console_reader {
    HANDLE pipe;
    std::string text;
};

static DWORD WINAPI read_console(void* param)
{
    console_reader* reader = (console_reader*)param;
    char buffer[512];
    DWORD got;
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, NULL) && got > 0)
        reader->text.append(buffer, got);
    return 0;
}

static bool write_all(HANDLE pipe, const std::string& bytes)
{
    OVERLAPPED ov;
    DWORD written = 0;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    BOOL ok = WriteFile(pipe, bytes.data(), (DWORD)bytes.size(), NULL, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(pipe, &ov, &written, TRUE);
    CloseHandle(ov.hEvent);
    return ok != FALSE;
}

static DWORD remaining(double deadline)
{
    double left = deadline - now_ms();
    return left > 0 ? (DWORD)left : 0;
}

/* Reads and decodes until the installer closes its end or time runs out. */
static void converse(HANDLE pipe, const session_options& options, double deadline, session_result* result)
{
    frame_decoder decoder;
    uint8_t buffer[4096];
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);

    for (;;) {
        DWORD got = 0;
        ResetEvent(ov.hEvent);
        BOOL ok = ReadFile(pipe, buffer, sizeof buffer, NULL, &ov);
        DWORD err = ok ? 0 : GetLastError();
        if (!ok && err == ERROR_IO_PENDING) {
            if (WaitForSingleObject(ov.hEvent, remaining(deadline)) != WAIT_OBJECT_0) {
                CancelIoEx(pipe, &ov);
                GetOverlappedResult(pipe, &ov, &got, TRUE);
                result->error = "the installer did not end within the time limit";
                break;
            }
            ok = GetOverlappedResult(pipe, &ov, &got, FALSE);
            err = ok ? 0 : GetLastError();
        } else if (ok) {
            GetOverlappedResult(pipe, &ov, &got, FALSE);
        }
        if (!ok && err == ERROR_MORE_DATA) {
            ok = TRUE; /* message mode: the rest follows in the next read */
            GetOverlappedResult(pipe, &ov, &got, FALSE);
        }
        if (!ok) {
            if (err != ERROR_BROKEN_PIPE && err != ERROR_PIPE_NOT_CONNECTED)
                result->error = "pipe read failed with " + std::to_string(err);
            result->close_ms = now_ms();
            break;
        }

        std::vector<frame> frames;
        decode_status status = decode_frames(&decoder, buffer, got, &frames);
        double t = now_ms();
        for (frame& f : frames) {
            f.time_ms = t;
            result->frames.push_back(f);
            if (options.on_frame)
                options.on_frame(f);
            if (f.type >= FRAME_REQ_DEVICE_ID && f.type <= FRAME_REQ_USER_SID) {
                result->requests_seen.push_back(f.type);
                const answer& a = options.answers[f.type - FRAME_REQ_DEVICE_ID];
                if (!a.silent) {
                    if (a.delay_ms > 0)
                        Sleep(a.delay_ms);
                    write_all(pipe, a.bytes);
                }
            }
        }
        if (status != DECODE_OK) {
            result->error = status == DECODE_UNKNOWN_TYPE ? "the installer sent an unknown message type"
                                                          : "the installer sent an overlong log line";
            break;
        }
    }
    if (result->error.empty() && decoder_mid_frame(&decoder))
        result->error = "the installer closed the pipe in the middle of a message";
    CloseHandle(ov.hEvent);
}

bool run_installer_session(const session_options& options, session_result* result)
{
    const double start = now_ms();
    const double deadline = start + options.time_limit_ms;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE console_read = NULL, console_write = NULL;
    HANDLE reader_thread = NULL;
    console_reader console = {NULL, std::string()};
    PROCESS_INFORMATION process;
    STARTUPINFOW startup;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    OVERLAPPED connect;
    memset(&process, 0, sizeof process);
    memset(&connect, 0, sizeof connect);
    *result = session_result();

    if (options.create_pipe) {
        DWORD type = options.message_mode ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                           : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
        pipe = CreateNamedPipeW(INSTALLER_PIPE_NAME,
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                type | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, NULL);
        if (pipe == INVALID_HANDLE_VALUE) {
            result->error = "cannot create the pipe (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
    }

    if (!CreatePipe(&console_read, &console_write, &inherit, 0)) {
        result->error = "cannot create the console pipe";
        goto done;
    }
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
        if (!CreateProcessW(options.installer.c_str(), &command[0], NULL, NULL, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &env[0],
                            options.work_dir.empty() ? NULL : options.work_dir.c_str(), &startup, &process)) {
            result->error = "cannot start the installer (error " + std::to_string(GetLastError()) + ")";
            goto done;
        }
    }
    CloseHandle(console_write);
    console_write = NULL;
    console.pipe = console_read;
    reader_thread = CreateThread(NULL, 0, read_console, &console, 0, NULL);

    if (pipe != INVALID_HANDLE_VALUE) {
        connect.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        BOOL ok = ConnectNamedPipe(pipe, &connect);
        DWORD err = ok ? 0 : GetLastError();
        if (!ok && err == ERROR_IO_PENDING) {
            HANDLE waits[2] = {connect.hEvent, process.hProcess};
            DWORD w = WaitForMultipleObjects(2, waits, FALSE, remaining(deadline));
            if (w == WAIT_OBJECT_0) {
                DWORD unused;
                result->connected = GetOverlappedResult(pipe, &connect, &unused, FALSE) != FALSE;
            } else {
                CancelIoEx(pipe, &connect);
                DWORD unused;
                GetOverlappedResult(pipe, &connect, &unused, TRUE);
            }
        } else {
            result->connected = ok || err == ERROR_PIPE_CONNECTED;
        }
        if (result->connected) {
            if (!options.early_bytes.empty())
                write_all(pipe, options.early_bytes);
            if (options.close_after_connect) {
                CloseHandle(pipe);
                pipe = INVALID_HANDLE_VALUE;
            } else {
                converse(pipe, options, deadline, result);
            }
        }
    }

    if (WaitForSingleObject(process.hProcess, remaining(deadline)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, 5000);
        if (result->error.empty())
            result->error = "the installer did not end within the time limit";
    }
    GetExitCodeProcess(process.hProcess, &result->exit_code);

done:
    if (reader_thread != NULL) {
        WaitForSingleObject(reader_thread, 5000);
        CloseHandle(reader_thread);
    }
    result->console = console.text;
    if (connect.hEvent != NULL)
        CloseHandle(connect.hEvent);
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
    return result->error.empty();
}

} // namespace tavrin
