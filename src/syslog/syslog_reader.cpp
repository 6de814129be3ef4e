/*
 * The reader thread: follows the setup log by polling its size. Each pass
 * reads only the bytes appended since the last one, in one read into one
 * block, and gives them to forward_syslog_chunk; what that leaves (a line
 * still being written, or everything from a "<ins>" line on) is read again
 * next time. While lines come the passes follow each other at once; while
 * the log is quiet the pause grows to 500 ms, so a stop is seen soon. Any
 * failure ends the forwarding only, never the installation.
 */
#include "syslog/syslog_reader.h"

#include "core/pipe_channel.h"
#include "syslog/chunk_forwarder.h"

#include <process.h>
#include <stdlib.h>
#include <string.h>

HANDLE g_ready_event = NULL;
HANDLE g_stop_event = NULL;

const char* const k_syslog_suffixes[3] = {"\\inf\\setupapi.dev.log", "\\setupapi.log", "\\setupact.log"};

const DWORD PAUSE_STEP_MS = 100;
const DWORD PAUSE_MAX_MS = 500;

void build_syslog_path(const char* windir, const char* suffix, char* path)
{
    path[0] = '\0';
    if (windir != NULL)
        strncpy_s(path, SYSLOG_PATH_SIZE, windir, _TRUNCATE);
    strncat_s(path, SYSLOG_PATH_SIZE, suffix, _TRUNCATE);
}

HANDLE open_syslog(char* path)
{
    const char* windir = getenv("WINDIR");

    for (const char* suffix : k_syslog_suffixes) {
        build_syslog_path(windir, suffix, path);
        HANDLE log = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (log != INVALID_HANDLE_VALUE)
            return log;
    }
    path[0] = '\0';
    return INVALID_HANDLE_VALUE;
}

/* A pass starts where the log was opened or right after a line end. Line-end
 * bytes at its front are the rest of a line end whose first byte an earlier
 * pass already took (the CR of a CR LF cut between two writes): they end no
 * line of their own, and would otherwise go out as an empty line. */
static DWORD leading_line_end_bytes(const char* pass, DWORD count)
{
    DWORD n = 0;
    while (n < count && (pass[n] == '\r' || pass[n] == '\n'))
        n++;
    return n;
}

unsigned __stdcall syslog_reader(void* unused)
{
    char path[SYSLOG_PATH_SIZE];
    HANDLE log;
    char* pass = NULL;
    const char* failure = NULL;
    DWORD position;
    DWORD pause = 0;

    (void)unused;
    log = open_syslog(path);
    if (log == INVALID_HANDLE_VALUE) {
        failure = "Could not open any syslog";
        goto end;
    }
    send_log("using syslog '%s'", path);
    position = SetFilePointer(log, 0, NULL, FILE_END);
    if (position == INVALID_SET_FILE_POINTER) {
        failure = "Could not set syslog offset";
        goto end;
    }
    send_log("syslog reader thread started");
    SetEvent(g_ready_event);

    while (WaitForSingleObject(g_stop_event, 0) != WAIT_OBJECT_0) {
        DWORD size = GetFileSize(log, NULL);
        DWORD fresh, got = 0, skipped, consumed = 0;

        if (size == INVALID_FILE_SIZE) {
            failure = "could not read syslog file size";
            goto end;
        }
        if (size < position) {
            /* Cut or written afresh: all of it is newer than our start. */
            send_log("syslog shrank from %lu to %lu bytes, following it again from its start", position, size);
            position = SetFilePointer(log, 0, NULL, FILE_BEGIN);
            if (position == INVALID_SET_FILE_POINTER) {
                failure = "Could not set syslog offset";
                goto end;
            }
        }
        fresh = size - position;
        if (fresh > 0) {
            pass = (char*)malloc((size_t)fresh + 1);
            if (pass == NULL) {
                failure = "could not allocate buffer to read syslog";
                goto end;
            }
            if (!ReadFile(log, pass, fresh, &got, NULL)) {
                failure = "failed to read syslog";
                goto end;
            }
            pass[got] = '\0';
            skipped = leading_line_end_bytes(pass, got);
            consumed = skipped + forward_syslog_chunk(pass + skipped, got - skipped);
            free(pass);
            pass = NULL;

            if (consumed == got) {
                position += consumed;
            } else {
                /* Back to the first byte not dealt with, for the next pass. */
                position = SetFilePointer(log, -(LONG)(got - consumed), NULL, FILE_CURRENT);
                if (position == INVALID_SET_FILE_POINTER) {
                    failure = "Could not set syslog offset";
                    goto end;
                }
            }
        }
        if (consumed > 0)
            pause = 0;
        else if (pause < PAUSE_MAX_MS)
            pause += PAUSE_STEP_MS;
        /* The pause ends early when main asks us to stop, so the run's end
         * does not wait out a quiet spell's 500 ms. */
        if (pause == 0)
            Sleep(0);
        else
            WaitForSingleObject(g_stop_event, pause);
    }

end:
    if (failure != NULL)
        send_log("%s", failure);
    send_log("syslog reader thread terminating");
    free(pass);
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    _endthreadex(0); /* does not return */
}
