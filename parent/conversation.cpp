/*
 * The read loop. One overlapped read at a time, waited for no longer than
 * the deadline; each read's bytes go through the decoder. The installer
 * waits up to 5000 ms for an answer, so requests are answered before the
 * read's frames are handed on to code that may take its time with them.
 * Frames decoded before a protocol error are still handed on.
 */
#include "conversation.h"

#include "base/owned_handles.h"

#include <string.h>
#include <vector>

namespace tavrin {

/* As much as the pipe holds: a flood then costs one read per 64 KiB
 * instead of one per 4 KiB, and a read still completes with whatever has
 * come, so a request is answered as soon as it arrives. */
static const DWORD READ_SIZE = 65536;
static const DWORD WRITE_LIMIT_MS = TAVRIN_REQUEST_TIMEOUT_MS;

double now_ms()
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

DWORD ms_until(double deadline)
{
    double left = deadline - now_ms();
    return left > 0 ? (DWORD)left : 0;
}

bool write_whole(HANDLE pipe, const std::string& bytes)
{
    OVERLAPPED ov;
    DWORD written = 0;
    memset(&ov, 0, sizeof ov);
    unique_handle event(CreateEventW(NULL, TRUE, FALSE, NULL));
    if (!event.valid())
        return false;
    ov.hEvent = event.get();
    BOOL ok = WriteFile(pipe, bytes.data(), (DWORD)bytes.size(), NULL, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        /* An installer that reads no more would hold this write for ever;
         * it gives up on its own answer after the same time. */
        if (WaitForSingleObject(ov.hEvent, WRITE_LIMIT_MS) != WAIT_OBJECT_0)
            CancelIoEx(pipe, &ov);
        ok = GetOverlappedResult(pipe, &ov, &written, TRUE) && written == bytes.size();
    }
    return ok != FALSE;
}

static const struct {
    conversation_end end;
    const char* text;
} k_problems[] = {
    {CONVERSATION_CLOSED, "the installer closed the pipe"},
    {CONVERSATION_TIME_LIMIT, "the installer did not end within the time limit"},
    {CONVERSATION_UNKNOWN_TYPE, "the installer sent an unknown message type"},
    {CONVERSATION_LOG_TOO_LONG, "the installer sent an overlong log line"},
    {CONVERSATION_MID_FRAME, "the installer closed the pipe in the middle of a message"},
    {CONVERSATION_READ_FAILED, "reading the pipe failed"},
    {CONVERSATION_LEFT, "the parent stopped reading"},
    {CONVERSATION_SYSLOG_TOO_LONG, "the installer sent a setup-log line longer than any installer sends"},
    {CONVERSATION_OWN_MESSAGES_OVER, "the installer sent more log lines and markers of its own than any installer "
                                     "sends, faster than the callbacks took them"},
};

static const struct {
    decode_status status;
    conversation_end end;
} k_decode_ends[] = {
    {DECODE_UNKNOWN_TYPE, CONVERSATION_UNKNOWN_TYPE},
    {DECODE_LOG_TOO_LONG, CONVERSATION_LOG_TOO_LONG},
    {DECODE_SYSLOG_TOO_LONG, CONVERSATION_SYSLOG_TOO_LONG},
};

static conversation_end decode_end(decode_status status)
{
    for (const auto& d : k_decode_ends)
        if (d.status == status)
            return d.end;
    return CONVERSATION_READ_FAILED;
}

const char* conversation_problem(conversation_end end)
{
    for (const auto& p : k_problems)
        if (p.end == end)
            return p.text;
    return "the conversation failed";
}

/* Writes the replies for the requests among frames. */
static void answer_requests(HANDLE pipe, const std::vector<frame>& frames, const conversation_hooks& hooks)
{
    for (const frame& f : frames) {
        if (f.type < FRAME_REQ_DEVICE_ID || f.type > FRAME_REQ_USER_SID || !hooks.reply)
            continue;
        std::string reply;
        if (hooks.reply(f.type, &reply))
            write_whole(pipe, reply);
    }
}

conversation_end converse(HANDLE pipe, const double& deadline, const conversation_hooks& hooks, conversation_report* report)
{
    conversation_end end = CONVERSATION_CLOSED;
    frame_decoder decoder;
    std::vector<uint8_t> buffer(READ_SIZE); /* on the heap: much for a thread stack */
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    *report = conversation_report();
    /* A hook that throws leaves between reads, with no read pending. */
    unique_handle event(CreateEventW(NULL, TRUE, FALSE, NULL));
    if (!event.valid()) {
        report->read_error = GetLastError();
        return CONVERSATION_READ_FAILED;
    }
    ov.hEvent = event.get();

    std::vector<frame> frames; /* one read's, its room kept for the next */
    for (;;) {
        DWORD got = 0;
        ResetEvent(ov.hEvent);
        BOOL ok = ReadFile(pipe, buffer.data(), READ_SIZE, NULL, &ov);
        DWORD err = ok ? 0 : GetLastError();
        if (!ok && err == ERROR_IO_PENDING) {
            /* The read itself waits for the stop: a stop set just before it
             * was issued would not be seen by a cancel from the other thread. */
            HANDLE waits[2] = {ov.hEvent, hooks.stop_event};
            DWORD woke = WaitForMultipleObjects(hooks.stop_event != NULL ? 2 : 1, waits, FALSE, ms_until(deadline));
            if (woke != WAIT_OBJECT_0) {
                CancelIoEx(pipe, &ov);
                GetOverlappedResult(pipe, &ov, &got, TRUE);
                end = woke == WAIT_OBJECT_0 + 1 ? CONVERSATION_LEFT : CONVERSATION_TIME_LIMIT;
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
            report->close_ms = now_ms();
            if (err != ERROR_BROKEN_PIPE && err != ERROR_PIPE_NOT_CONNECTED) {
                report->read_error = err;
                end = CONVERSATION_READ_FAILED;
            } else if (decoder_mid_frame(&decoder)) {
                end = CONVERSATION_MID_FRAME;
            }
            break;
        }

        frames.clear();
        decode_status status = decode_frames(&decoder, buffer.data(), got, &frames);
        double t = now_ms();
        answer_requests(pipe, frames, hooks);
        for (frame& f : frames) {
            f.time_ms = t;
            if (hooks.on_frame && !hooks.on_frames)
                hooks.on_frame(f);
        }
        if (hooks.on_frames && !frames.empty())
            hooks.on_frames(&frames);
        if (status != DECODE_OK) {
            end = decode_end(status);
            report->bad_type = decoder.current.type;
            break;
        }
        if (hooks.next_read && !hooks.next_read()) {
            end = CONVERSATION_LEFT;
            break;
        }
    }
    return end;
}

} // namespace tavrin
