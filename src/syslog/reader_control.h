/*
 * main's side of the reader thread's life: it creates the two events,
 * starts the reader and waits for it to follow a log, stops it at the end
 * of the run and only then releases what the reader uses.
 */
#ifndef TAVRIN_SYSLOG_READER_CONTROL_H
#define TAVRIN_SYSLOG_READER_CONTROL_H

#include "syslog/syslog_reader.h"

#include <windows.h>

const DWORD READER_READY_WAIT_MS = 2000;

/* Creates g_ready_event and g_stop_event, starts syslog_reader and waits
 * up to ready_wait_ms (main: READER_READY_WAIT_MS) for it to follow a log,
 * or for it to end, whichever comes first. Returns the thread's handle, which
 * stays valid until close_syslog_reader, or NULL when no thread was
 * started (also when an event could not be created: a reader is never
 * started without a stop event). When the reader was not started or not
 * ready in time, logs "Unable to create syslog reader thread" and sets
 * g_stop_event; the run goes on without forwarding either way. */
HANDLE start_syslog_reader(DWORD ready_wait_ms);

/* Sets g_stop_event (if it exists) and waits up to limit_ms for the
 * thread to end; the reader first forwards what the log holds, for up to
 * DRAIN_TIME_MAX_MS. Returns 1 when no reader runs any more (or none was
 * started); 0, after logging it, when the reader is still running: then
 * g_pipe, the events and the handle must stay open. */
int stop_syslog_reader(HANDLE thread, DWORD limit_ms);

/* Closes g_ready_event, g_stop_event and the thread handle, each if it
 * exists. Only after stop_syslog_reader returned 1. */
void close_syslog_reader(HANDLE thread);

#endif
