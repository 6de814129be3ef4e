/*
 * Frame writing: the connection to the parent's pipe and every write on it
 * (and print_stdout, main's way to the console).
 *
 * Every write carries whole frames. On a message pipe that is one frame per
 * write, as a parent there may count on; on a byte pipe, where no reader
 * can see write boundaries, the reader's frames of one pass may be
 * gathered into writes of up to FRAME_BATCH_MAX bytes: a write costs
 * about as much whether it carries one line or hundreds.
 *
 * g_pipe is opened for overlapped I/O so that a reply can be waited for
 * with a time limit. Every write still completes before its caller goes on:
 * it is waited for on an event of its own thread, which each writing thread
 * keeps for the pipe's life (creating and closing one per write would cost
 * about as much as the write itself), and which keeps writes of the two
 * threads from completing on each other's signal. Write outcomes are
 * ignored and never retried; no pipe failure ends the run.
 *
 * A write waits only so long for a parent that has stopped reading a full
 * pipe. It is then given up together with every other write still pending
 * on the handle, the other thread's included, and from then on nothing
 * more is sent: the parent may already hold the front of the frame given
 * up, and any frame after it would merge with that front in its decoder.
 * The run still ends and puts the restore-point policy back.
 */
#include "core/pipe_channel.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* The C++ runtime's headers switch MinGW's printf family over to MinGW's
 * own formatter, which would add 22 KiB to the exe for two notices; they
 * are formatted by msvcrt like every other text. */
#if defined(__MINGW32__)
#define msvcrt_vprintf __ms_vprintf
#else
#define msvcrt_vprintf vprintf
#endif

HANDLE g_pipe = INVALID_HANDLE_VALUE;

/* g_pipe's type, asked once per connection by the first batch. */
enum pipe_kind { KIND_NOT_ASKED, KIND_MESSAGES, KIND_BYTES };
static volatile LONG g_pipe_kind = KIND_NOT_ASKED;

/* Set once a write has waited WRITE_TIMEOUT_MS in vain; both threads read it. */
static volatile LONG g_pipe_stalled = 0;
/* Writers between their look at g_pipe_stalled and the return of their
 * WriteFile: a write given up waits for them, so that its cancel also
 * takes out a write that was just being queued behind it. */
static volatile LONG g_writes_being_queued = 0;

/* The writing threads' events: a slot is claimed by a thread's id at its
 * first write and freed with the pipe. Main and the reader need two; a
 * thread that finds none free takes an event for each write. */
const int WRITE_EVENT_SLOTS = 4;
static struct {
    volatile LONG owner; /* thread id; 0, never a thread's id, while free */
    HANDLE event;
} g_write_events[WRITE_EVENT_SLOTS];

/* This thread's write event, made at its first write; NULL when there is
 * no slot for it or the event cannot be made. */
static HANDLE thread_write_event(void)
{
    const LONG self = (LONG)GetCurrentThreadId();

    for (const auto& slot : g_write_events)
        if (slot.owner == self)
            return slot.event;
    for (auto& slot : g_write_events) {
        if (InterlockedCompareExchange(&slot.owner, self, 0) == 0) {
            slot.event = CreateEventW(NULL, TRUE, FALSE, NULL);
            return slot.event;
        }
    }
    return NULL;
}

/* Only once no thread writes any more. */
static void release_write_events(void)
{
    for (auto& slot : g_write_events) {
        if (slot.event != NULL)
            CloseHandle(slot.event);
        slot.event = NULL;
        InterlockedExchange(&slot.owner, 0);
    }
}

int connect_pipe(void)
{
    /* SQOS identification: whoever owns the server end may learn who we
     * are, but can never act with our (administrative) token. */
    g_pipe = CreateFileA(PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT |
                             SECURITY_IDENTIFICATION,
                         NULL);
    InterlockedExchange(&g_pipe_stalled, 0);
    InterlockedExchange(&g_pipe_kind, KIND_NOT_ASKED);
    reset_request_exchange();
    return g_pipe != INVALID_HANDLE_VALUE;
}

void close_pipe(void)
{
    if (g_pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(g_pipe);
        g_pipe = INVALID_HANDLE_VALUE;
    }
    release_write_events();
    InterlockedExchange(&g_pipe_stalled, 0);
    InterlockedExchange(&g_pipe_kind, KIND_NOT_ASKED);
    reset_request_exchange();
}

/* Stops all writing on the pipe: no write starts any more, and every write
 * still pending on the handle, on either thread, is cancelled in one call,
 * so nothing of a later frame can reach the parent after a cut one. */
static void give_up_writes(void)
{
    InterlockedExchange(&g_pipe_stalled, 1);
    while (InterlockedCompareExchange(&g_writes_being_queued, 0, 0) != 0)
        Sleep(0); /* the other thread is inside WriteFile, which does not block */
    CancelIoEx(g_pipe, NULL);
}

BOOL send_frame(const void* frame, DWORD length)
{
    OVERLAPPED ov;
    HANDLE own_event = NULL;
    DWORD written = 0;
    BOOL ok;
    DWORD err;

    if (g_pipe == INVALID_HANDLE_VALUE)
        return FALSE;
    memset(&ov, 0, sizeof ov);
    /* The write resets the event as it starts. */
    ov.hEvent = thread_write_event();
    if (ov.hEvent == NULL) {
        own_event = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (own_event == NULL)
            return FALSE;
        ov.hEvent = own_event;
    }
    InterlockedIncrement(&g_writes_being_queued);
    if (InterlockedCompareExchange(&g_pipe_stalled, 0, 0) != 0) {
        InterlockedDecrement(&g_writes_being_queued);
        ok = FALSE;
        goto done;
    }
    ok = WriteFile(g_pipe, frame, length, NULL, &ov);
    err = ok ? 0 : GetLastError();
    InterlockedDecrement(&g_writes_being_queued);
    if (!ok && err == ERROR_IO_PENDING) {
        if (WaitForSingleObject(ov.hEvent, WRITE_TIMEOUT_MS) != WAIT_OBJECT_0)
            give_up_writes();
        /* Complete or cancelled: ov and the frame are ours again. */
        ok = GetOverlappedResult(g_pipe, &ov, &written, TRUE);
    }

done:
    if (own_event != NULL)
        CloseHandle(own_event);
    return ok;
}

int pipe_joins_frames(void)
{
    if (g_pipe_kind == KIND_NOT_ASKED) {
        DWORD flags = 0;
        const BOOL asked = GetNamedPipeInfo(g_pipe, &flags, NULL, NULL, NULL);
        InterlockedExchange(&g_pipe_kind, asked && (flags & PIPE_TYPE_MESSAGE) == 0 ? KIND_BYTES : KIND_MESSAGES);
    }
    return g_pipe_kind == KIND_BYTES;
}

void batch_frame(frame_batch* batch, const void* frame, DWORD length)
{
    if (!pipe_joins_frames()) {
        send_frame(frame, length);
        return;
    }
    if (length > FRAME_BATCH_MAX - batch->length)
        send_batch(batch);
    if (length > FRAME_BATCH_MAX) {
        send_frame(frame, length);
        return;
    }
    memcpy(batch->bytes + batch->length, frame, length);
    batch->length += length;
}

void send_batch(frame_batch* batch)
{
    if (batch->length > 0)
        send_frame(batch->bytes, batch->length);
    batch->length = 0;
}

BOOL send_code(uint8_t type)
{
    return send_frame(&type, 1);
}

void send_result(int code)
{
    uint8_t frame[2] = {MSG_RESULT, (uint8_t)(int8_t)code};
    send_frame(frame, sizeof frame);
}

/* Length of text[0..length) without a UTF-8 sequence that the cut left
 * incomplete at its end, so that a cut line is still valid UTF-8. */
int utf8_whole_length(const char* text, int length)
{
    int lead = length;
    int continuations = 0;

    while (lead > 0 && continuations < 3 && ((unsigned char)text[lead - 1] & 0xC0) == 0x80) {
        lead--;
        continuations++;
    }
    if (lead == 0)
        return length;
    const unsigned char first = (unsigned char)text[lead - 1];
    const int needed = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
    return continuations < needed ? lead - 1 : length;
}

void send_log(const char* format, ...)
{
    char frame[LOG_TEXT_MAX + 2];
    va_list args;
    int n;

    if (g_pipe == INVALID_HANDLE_VALUE)
        return;
    frame[0] = (char)MSG_LOG;
    va_start(args, format);
    n = vsnprintf_s(frame + 1, sizeof frame - 1, _TRUNCATE, format, args);
    va_end(args);
    if (n < 0) {
        /* did not fit: keep what of the first 254 bytes is whole characters */
        n = utf8_whole_length(frame + 1, LOG_TEXT_MAX);
        frame[n + 1] = '\0';
    }
    send_frame(frame, (DWORD)n + 2);
}

int print_stdout(const char* format, ...)
{
    va_list args;
    int n;

    va_start(args, format);
    n = msvcrt_vprintf(format, args);
    va_end(args);
    return n;
}
