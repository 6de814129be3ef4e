/*
 * The setup-log reader thread. It opens the first Windows setup log under
 * WINDIR that opens, follows the log's growth from that moment and hands
 * every block of new bytes to forward_syslog_chunk; nothing that was in
 * the log before is sent. main creates the two events, starts the thread
 * and stops it (reader_control.h); everything else here is the thread's.
 */
#ifndef TAVRIN_SYSLOG_SYSLOG_READER_H
#define TAVRIN_SYSLOG_SYSLOG_READER_H

#include <windows.h>
#include <stdint.h>

/* Manual-reset events that main creates before the thread starts and
 * closes only after it has ended. The reader sets g_ready_event once it
 * follows a log; main sets g_stop_event, which the reader polls. */
extern HANDLE g_ready_event;
extern HANDLE g_stop_event;

const unsigned SYSLOG_PATH_SIZE = 512; /* ANSI path, 511 bytes at most */

/* The candidate logs under WINDIR, in the order they are tried. */
extern const char* const k_syslog_suffixes[3];

/* windir (NULL counts as empty), cut to 511 bytes, then suffix, cut so the
 * whole stays within 511 bytes, into path (SYSLOG_PATH_SIZE bytes). */
void build_syslog_path(const char* windir, const char* suffix, char* path);

/* Opens the first candidate under the WINDIR variable that opens, for
 * reading while others go on writing it. Returns its handle with its path
 * in path, or INVALID_HANDLE_VALUE when none opens. */
HANDLE open_syslog(char* path);

/* The most bytes one pass reads: a log that grew by more is read over
 * passes that follow each other at once. */
const DWORD PASS_READ_MAX = 1u << 20;

/* Once stopped, the reader still forwards what the log held at the stop,
 * but no more than DRAIN_READ_MAX bytes past what it had read, and for no
 * longer than DRAIN_TIME_MAX_MS: a log that keeps growing, or a parent that
 * reads slowly, cannot hold the end of the run. Eight passes are far more
 * than a driver installation writes; the time, at the forwarding rate of
 * about 20000 lines a second, takes some 100000 lines. */
const uint64_t DRAIN_READ_MAX = 8ull * PASS_READ_MAX;
const DWORD DRAIN_TIME_MAX_MS = 5000;

/* What the reader keeps of its log between passes. The bytes from position
 * to scanned are the front of a line still being written: they hold no
 * line end and have been read once already. */
struct syslog_follow {
    HANDLE log;          /* open for reading; its file position is scanned */
    uint64_t position;   /* the first byte not dealt with yet */
    uint64_t scanned;    /* where the next read begins */
    uint64_t read_end;   /* no byte from here on is read: the drain's end */
    int at_stop_line;    /* a "<ins>" line was seen: nothing more is read */
    const char* failure; /* the message for a failure reported by a call */
};

/* Starts following log from its present end. 1, or 0 with follow->failure. */
int follow_syslog_from_end(syslog_follow* follow, HANDLE log);

/* One pass over the log: reads what was appended since the last pass (at
 * most PASS_READ_MAX bytes, and nothing from follow->read_end on) and
 * sends every complete line in it; the front of a line without its end is
 * not read again until its end is there, and then the line goes out whole,
 * or cut after SYSLOG_LINE_MAX bytes when it is longer. A log shorter than
 * what was read of it is followed again from its start. Returns 1 when the
 * pass got on (it sent lines, or more is waiting than one pass reads), 0
 * when there was nothing to do (always, once the stop line was seen), -1
 * on a failure, whose message is in follow->failure; the caller then ends
 * the following. Holds no heap block beyond the pass: its bytes and at most
 * SYSLOG_LINE_MAX + 1 bytes of a line's front. */
int one_pass(syslog_follow* follow);

/* A change notification on the folder of the log at path (an ANSI path),
 * for changes of size and last write, so that a pause can end as soon as
 * the log grows. When it cannot be set up, logs one line saying so and
 * returns INVALID_HANDLE_VALUE: the reader then polls. Close it with
 * FindCloseChangeNotification. */
HANDLE watch_syslog_folder(const char* path);

/* How a pause between two passes ended. */
enum pause_end { PAUSE_STOPPED, PAUSE_LOG_CHANGED, PAUSE_OVER };

/* Waits out a pause of pause_ms, which ends early when g_stop_event is set
 * (that comes first) or, with a watch from watch_syslog_folder, when the
 * log's folder reports a change; the watch is then armed again before
 * this returns, so a change made after it wakes the next pause. A watch of
 * INVALID_HANDLE_VALUE waits for the stop alone. A change is only a hint:
 * the next pass reads whatever the log holds, early or late. */
pause_end wait_out_pause(HANDLE watch, DWORD pause_ms);

/* The thread routine for _beginthreadex; the argument is ignored. Reports
 * its progress and failures with send_log, and always ends, releasing all
 * it holds, with "syslog reader thread terminating" as its last line. */
unsigned __stdcall syslog_reader(void* unused);

#endif
