/*
 * Starting and stopping the reader thread. The thread is started with
 * _beginthreadex, not _beginthread: the runtime closes _beginthread's
 * handle as soon as the thread ends and the value can be reused, so a later
 * wait or close could hit another object. Ours stays valid until we close
 * it. main waits for the reader to follow a log or to end, whichever comes
 * first. The end wait is bounded so that a reader stuck in a pass cannot
 * hold the run; a reader still running keeps the pipe and events open.
 */
#include "syslog/reader_control.h"

#include "core/pipe_channel.h"
#include "syslog/syslog_reader.h"

#include <process.h>

HANDLE start_syslog_reader(DWORD ready_wait_ms)
{
    uintptr_t thread;
    HANDLE waited[2];

    g_ready_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (g_ready_event != NULL)
        g_stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (g_ready_event == NULL || g_stop_event == NULL) {
        DWORD err = GetLastError();
        send_log("could not create syslog reader events (%lu)", err);
        send_log("Unable to create syslog reader thread");
        return NULL;
    }

    thread = _beginthreadex(NULL, 0, syslog_reader, NULL, 0, NULL);
    waited[0] = g_ready_event;
    waited[1] = (HANDLE)thread; // NOLINT(performance-no-int-to-ptr): _beginthreadex gives its handle as an integer
    /* A reader that found no log has already ended: nothing to wait for.
     * Ready and ended at once counts as ready (the lower index wins). */
    if (thread == 0 || WaitForMultipleObjects(2, waited, FALSE, ready_wait_ms) != WAIT_OBJECT_0) {
        /* A reader that gets ready later ends at its first look at the stop. */
        send_log("Unable to create syslog reader thread");
        SetEvent(g_stop_event);
    }
    return (HANDLE)thread; // NOLINT(performance-no-int-to-ptr): _beginthreadex gives its handle as an integer
}

int stop_syslog_reader(HANDLE thread, DWORD limit_ms)
{
    if (g_stop_event != NULL)
        SetEvent(g_stop_event);
    if (thread == NULL || WaitForSingleObject(thread, limit_ms) == WAIT_OBJECT_0)
        return 1;
    send_log("syslog reader thread did not end within %lu ms", limit_ms);
    return 0;
}

void close_syslog_reader(HANDLE thread)
{
    if (g_ready_event != NULL)
        CloseHandle(g_ready_event);
    g_ready_event = NULL;
    if (g_stop_event != NULL)
        CloseHandle(g_stop_event);
    g_stop_event = NULL;
    if (thread != NULL)
        CloseHandle(thread);
}
