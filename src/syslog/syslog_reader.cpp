/*
 * The reader thread: follows the setup log by its size. A pass
 * (one_pass) reads only bytes it has not read before, at most
 * PASS_READ_MAX of them, and gives complete lines to forward_syslog_chunk.
 * The front of a line still being written is remembered, not re-read: only
 * when its line end arrives is it read once more, to be sent whole. Once a
 * "<ins>" line has been seen nothing more is read. While lines come the
 * passes follow each other at once; while the log is quiet the pause grows
 * to 500 ms, so a stop is seen soon. A change notification on the log's
 * folder ends a pause as soon as the log grows, so a line arrives within
 * a millisecond or so; without one the reader polls, the pause its only
 * wait. A stop does not drop what the log
 * already holds: the reader may be behind (a burst of lines, a slow
 * parent), so it drains the log up to its end at the stop, within bounds,
 * before it ends. Sizes and positions are 64-bit. Any failure ends the
 * forwarding only, never the installation.
 */
#include "syslog/syslog_reader.h"

#include "core/pipe_channel.h"
#include "syslog/chunk_forwarder.h"
#include "syslog/line_end.h"

#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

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

static int move_to(HANDLE log, uint64_t offset)
{
    LARGE_INTEGER distance;
    distance.QuadPart = (LONGLONG)offset;
    return SetFilePointerEx(log, distance, NULL, FILE_BEGIN) != 0;
}

int follow_syslog_from_end(syslog_follow* follow, HANDLE log)
{
    LARGE_INTEGER zero, end;

    memset(follow, 0, sizeof *follow);
    follow->log = log;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(log, zero, &end, FILE_END)) {
        follow->failure = "Could not set syslog offset";
        return 0;
    }
    follow->position = (uint64_t)end.QuadPart;
    follow->scanned = follow->position;
    follow->read_end = UINT64_MAX;
    return 1;
}

/* The index of the first line-end byte, or count when there is none. */
static DWORD first_line_end(const char* bytes, DWORD count)
{
    DWORD i = 0;
    while (i < count && !is_line_end(bytes[i]))
        i++;
    return i;
}

/* "using syslog '%s'" in UTF-8: the path is in the ANSI code page. Takes
 * nothing from the heap. */
static void log_syslog_path(const char* path)
{
    wchar_t wide[SYSLOG_PATH_SIZE];
    char shown[SYSLOG_PATH_SIZE * 3];

    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, (int)SYSLOG_PATH_SIZE) > 0 &&
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, shown, (int)sizeof shown, NULL, NULL) > 0)
        send_log("using syslog '%s'", shown);
    else
        send_log("using syslog (its path cannot be converted to UTF-8)");
}

/* A pass starts where the log was opened or right after a line end. Line-end
 * bytes at its front are the rest of a line end whose first byte an earlier
 * pass already took (the CR of a CR LF cut between two writes): they end no
 * line of their own, and would otherwise go out as an empty line. */
static uint32_t leading_line_end_bytes(const char* block, uint32_t count)
{
    uint32_t n = 0;
    while (n < count && is_line_end(block[n]))
        n++;
    return n;
}

/* The log became shorter than what we have read of it: cut or written
 * afresh, so all of it is newer than our start. */
static int follow_again_from_start(syslog_follow* follow, uint64_t size)
{
    send_log("syslog shrank from %llu to %llu bytes, following it again from its start",
             (unsigned long long)follow->scanned, (unsigned long long)size);
    follow->position = 0;
    follow->scanned = 0;
    if (!move_to(follow->log, 0)) {
        follow->failure = "Could not set syslog offset";
        return 0;
    }
    return 1;
}

int one_pass(syslog_follow* follow)
{
    LARGE_INTEGER size;
    uint64_t end, fresh, held, left_out = 0;
    DWORD want, got = 0, line_end;
    char* fresh_bytes = NULL;
    char* block = NULL;
    uint32_t length, skipped, consumed = 0;
    int stopped = 0;
    int result = -1;

    if (follow->at_stop_line)
        return 0;
    if (!GetFileSizeEx(follow->log, &size)) {
        follow->failure = "could not read syslog file size";
        return -1;
    }
    if ((uint64_t)size.QuadPart < follow->scanned && !follow_again_from_start(follow, (uint64_t)size.QuadPart))
        return -1;
    end = (uint64_t)size.QuadPart < follow->read_end ? (uint64_t)size.QuadPart : follow->read_end;
    if (end <= follow->scanned)
        return 0;
    fresh = end - follow->scanned;

    want = fresh > PASS_READ_MAX ? PASS_READ_MAX : (DWORD)fresh;
    fresh_bytes = (char*)malloc((size_t)want + 1);
    if (fresh_bytes == NULL) {
        follow->failure = "could not allocate buffer to read syslog";
        goto done;
    }
    if (!ReadFile(follow->log, fresh_bytes, want, &got, NULL)) {
        follow->failure = "failed to read syslog";
        goto done;
    }
    fresh_bytes[got] = '\0';
    line_end = first_line_end(fresh_bytes, got);
    if (line_end == got) {
        /* Still inside one line: remember how far it has been looked at. */
        follow->scanned += got;
        result = got > 0 && got < fresh;
        goto done;
    }

    /* A line end: the front of the line it ends, read in earlier passes,
     * is read once more so the line goes out whole. Of a line too long to
     * go out whole only SYSLOG_LINE_MAX + 1 bytes are read again, enough
     * for the forwarder to cut it, and the rest of it in this pass is left
     * out: a pass never holds more than that and what it read. */
    held = follow->scanned - follow->position;
    length = got;
    if (held == 0) {
        block = fresh_bytes;
        fresh_bytes = NULL;
    } else {
        DWORD front = 0;
        const DWORD kept = held > SYSLOG_LINE_MAX ? SYSLOG_LINE_MAX + 1 : (DWORD)held;
        const DWORD middle = held > SYSLOG_LINE_MAX ? line_end : 0;
        block = (char*)realloc(fresh_bytes, (size_t)kept + got + 1);
        if (block == NULL) {
            follow->failure = "could not allocate buffer to read syslog";
            goto done;
        }
        fresh_bytes = NULL;
        memmove(block + kept, block + middle, (size_t)(got - middle) + 1);
        if (!move_to(follow->log, follow->position)) {
            follow->failure = "Could not set syslog offset";
            goto done;
        }
        if (!ReadFile(follow->log, block, kept, &front, NULL) || front != kept) {
            follow->failure = "failed to read syslog";
            goto done;
        }
        if (!move_to(follow->log, follow->scanned + got)) {
            follow->failure = "Could not set syslog offset";
            goto done;
        }
        length = kept + got - middle;
        left_out = held - kept + middle;
    }
    skipped = leading_line_end_bytes(block, length);
    consumed = skipped + forward_syslog_chunk(block + skipped, length - skipped, &stopped);
    follow->position += consumed + (consumed > 0 ? left_out : 0);
    follow->scanned += got;
    follow->at_stop_line = stopped;
    result = consumed > 0 || got < fresh;

done:
    free(fresh_bytes);
    free(block);
    return result;
}

/* The pause before the next pass: none after a pass that got on, else
 * 100 ms more each time up to 500 ms. */
static DWORD next_pause(DWORD pause, int progressed)
{
    if (progressed)
        return 0;
    return pause < PAUSE_MAX_MS ? pause + PAUSE_STEP_MS : pause;
}

HANDLE watch_syslog_folder(const char* path)
{
    wchar_t folder[SYSLOG_PATH_SIZE];
    HANDLE watch = INVALID_HANDLE_VALUE;
    DWORD err = ERROR_INVALID_NAME;

    /* Cut in UTF-16: in a DBCS code page a backslash byte can be the
     * second half of a character. */
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, folder, (int)SYSLOG_PATH_SIZE) > 0) {
        wchar_t* last = wcsrchr(folder, L'\\');
        if (last == folder)
            last[1] = L'\0'; /* the drive's root */
        else if (last != NULL)
            *last = L'\0';
        watch = FindFirstChangeNotificationW(last != NULL ? folder : L".", FALSE,
                                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
        err = GetLastError();
    }
    if (watch == INVALID_HANDLE_VALUE)
        send_log("could not watch the syslog's folder (%lu), polling it", err);
    return watch;
}

pause_end wait_out_pause(HANDLE watch, DWORD pause_ms)
{
    const HANDLE waited[2] = {g_stop_event, watch};
    const DWORD woke = WaitForMultipleObjects(watch != INVALID_HANDLE_VALUE ? 2 : 1, waited, FALSE, pause_ms);

    if (woke == WAIT_OBJECT_0)
        return PAUSE_STOPPED;
    if (woke == WAIT_OBJECT_0 + 1) {
        FindNextChangeNotification(watch);
        return PAUSE_LOG_CHANGED;
    }
    return PAUSE_OVER;
}

/* The stop is seen: from now on passes read no further than the log's end
 * at this moment, and at most DRAIN_READ_MAX bytes past what was read.
 * *stop_end is that end. 1, or 0 with follow->failure. */
static int begin_drain(syslog_follow* follow, uint64_t* stop_end)
{
    LARGE_INTEGER size;

    if (!GetFileSizeEx(follow->log, &size)) {
        follow->failure = "could not read syslog file size";
        return 0;
    }
    *stop_end = (uint64_t)size.QuadPart;
    follow->read_end = *stop_end;
    if (follow->read_end > follow->scanned + DRAIN_READ_MAX)
        follow->read_end = follow->scanned + DRAIN_READ_MAX;
    return 1;
}

unsigned __stdcall syslog_reader(void* unused)
{
    char path[SYSLOG_PATH_SIZE];
    syslog_follow follow;
    HANDLE log;
    HANDLE watch = INVALID_HANDLE_VALUE;
    const char* failure = NULL;
    DWORD pause = 0;
    DWORD drain_start;
    uint64_t stop_end = 0;

    (void)unused;
    log = open_syslog(path);
    if (log == INVALID_HANDLE_VALUE) {
        failure = "Could not open any syslog";
        goto end;
    }
    log_syslog_path(path);
    if (!follow_syslog_from_end(&follow, log)) {
        failure = follow.failure;
        goto end;
    }
    watch = watch_syslog_folder(path);
    send_log("syslog reader thread started");
    SetEvent(g_ready_event);

    while (WaitForSingleObject(g_stop_event, 0) != WAIT_OBJECT_0) {
        int progressed = one_pass(&follow);
        if (progressed < 0) {
            failure = follow.failure;
            goto end;
        }
        if (follow.at_stop_line) {
            /* Nothing more will be sent: only the stop is waited for. */
            WaitForSingleObject(g_stop_event, INFINITE);
            break;
        }
        pause = next_pause(pause, progressed);
        /* The pause ends early when the log's folder changes, and when main
         * asks us to stop, so the run's end does not wait out a quiet
         * spell's 500 ms. */
        if (pause == 0)
            Sleep(0);
        else
            wait_out_pause(watch, pause);
    }

    /* The stop: passes one after the other, until the log's end at the stop
     * has been read, a bound is reached, or a pass finds nothing to do. */
    if (!follow.at_stop_line) {
        if (!begin_drain(&follow, &stop_end)) {
            failure = follow.failure;
            goto end;
        }
        drain_start = GetTickCount();
        while (follow.scanned < follow.read_end && GetTickCount() - drain_start < DRAIN_TIME_MAX_MS) {
            int progressed = one_pass(&follow);
            if (progressed < 0) {
                failure = follow.failure;
                goto end;
            }
            if (progressed == 0)
                break;
        }
        static_assert(DRAIN_TIME_MAX_MS == 5000 && DRAIN_READ_MAX == 8ull << 20, "the line below names the bounds");
        if (follow.scanned < stop_end && !follow.at_stop_line)
            send_log("syslog drain stopped at its bound (5000 ms, 8 MiB): %llu bytes of the log not forwarded",
                     (unsigned long long)(stop_end - follow.position));
    }

end:
    if (failure != NULL)
        send_log("%s", failure);
    send_log("syslog reader thread terminating");
    if (watch != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(watch);
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    _endthreadex(0); /* does not return */
}
