/*
 * The request exchange: one request byte out, one answer back, with a time
 * limit, into the identifiers' static buffers.
 *
 * Answers carry no tag saying which request they answer. Once a request
 * has timed out, or its answer was refused, whatever the parent writes
 * next may belong to the earlier question: no further request is sent on
 * this connection, so no answer is ever taken for the wrong one.
 */
#include "core/pipe_channel.h"

#include <string.h>

/* Why the exchange is out of step, set by exchange_request; and the name
 * of the request after which req_id sends no more. */
enum exchange_state { IN_STEP, TIMED_OUT, REFUSED };
static exchange_state g_exchange = IN_STEP;
static const char* g_lost_at = NULL;

void reset_request_exchange(void)
{
    g_exchange = IN_STEP;
    g_lost_at = NULL;
}

int exchange_request(uint8_t request, char* reply)
{
    OVERLAPPED ov;
    DWORD got = 0;
    DWORD wait;
    int result = -1;
    BOOL reading = FALSE;

    if (reply == NULL)
        return -1;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (ov.hEvent == NULL) {
        send_log("failed to create overlapped");
        return -1;
    }

    /* The read starts before the request goes out, so anything already
     * waiting in the pipe shows up as an immediate completion. */
    if (ReadFile(g_pipe, reply, REPLY_SIZE, NULL, &ov)) {
        send_log("received unexpected data");
        g_exchange = REFUSED;
        goto done;
    }
    {
        DWORD err = GetLastError();
        if (err != ERROR_IO_PENDING) {
            send_log("failure to initiate read (%d)", (int)err);
            goto done;
        }
    }
    reading = TRUE;

    send_code(request);

    wait = WaitForSingleObject(ov.hEvent, REQUEST_TIMEOUT_MS);
    if (wait == WAIT_OBJECT_0) {
        reading = FALSE;
        if (GetOverlappedResult(g_pipe, &ov, &got, FALSE)) {
            DWORD more = 0;
            /* A full read with bytes still behind it: longer than an
             * answer may be, and its rest would answer the next request. */
            if (got == REPLY_SIZE && PeekNamedPipe(g_pipe, NULL, 0, NULL, &more, NULL) && more > 0) {
                send_log("answer longer than %u bytes refused", (unsigned)REPLY_SIZE);
                g_exchange = REFUSED;
            } else {
                result = (int)got;
            }
        } else {
            DWORD err = GetLastError();
            send_log("read error: %d", (int)err);
        }
    } else if (wait == WAIT_TIMEOUT) {
        send_log("message request: timed out");
        g_exchange = TIMED_OUT;
    } else {
        DWORD err = GetLastError();
        send_log("read error: %d", (int)err);
    }

done:
    if (reading) {
        /* Nothing may land in reply or ov once we have returned. */
        CancelIoEx(g_pipe, &ov);
        GetOverlappedResult(g_pipe, &ov, &got, TRUE);
    }
    CloseHandle(ov.hEvent);
    return result;
}

static char g_device_id[REPLY_SIZE];
static char g_hardware_id[REPLY_SIZE];
static char g_user_sid[REPLY_SIZE];

static const struct {
    int id;
    const char* name;
    char* buffer;
} k_identifiers[] = {
    {REQ_DEVICE_ID, "device_id", g_device_id},
    {REQ_HARDWARE_ID, "hardware_id", g_hardware_id},
    {REQ_USER_SID, "user_sid", g_user_sid},
};

char* req_id(int id)
{
    const char* name = NULL;
    char* buffer = NULL;

    for (const auto& entry : k_identifiers) {
        if (entry.id == id) {
            name = entry.name;
            buffer = entry.buffer;
        }
    }
    if (buffer == NULL) {
        send_log("req_id: unknown ID requested");
        return NULL;
    }

    memset(buffer, 0, REPLY_SIZE);
    if (g_lost_at != NULL) {
        if (g_exchange == TIMED_OUT)
            send_log("not requesting %s: the %s request timed out, and a late answer could be taken for this one",
                     name, g_lost_at);
        else
            send_log("not requesting %s: the %s answer was refused, and what is left of it could be taken for "
                     "this one",
                     name, g_lost_at);
        return NULL;
    }
    if (exchange_request((uint8_t)id, buffer) < 1) {
        send_log("failed to read %s", name);
        if (g_exchange != IN_STEP)
            g_lost_at = name;
        return NULL;
    }
    /* An answer that fills the buffer without a NUL is cut at 511 bytes. */
    buffer[REPLY_SIZE - 1] = '\0';
    send_log("got %s: '%s'", name, buffer);
    return buffer[0] != '\0' ? buffer : NULL;
}
