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

/* The most bytes one pass reads, so that a block's length fits 32 bits. */
const DWORD PASS_READ_MAX = 0xFFFFFFF0u;

/* What the reader keeps of its log between passes. */
struct syslog_follow {
    HANDLE log;          /* open for reading; its file position is position */
    uint64_t position;   /* the first byte not dealt with yet */
    int at_stop_line;    /* a "<ins>" line was seen: nothing more is read */
    const char* failure; /* the message for a failure reported by a call */
};

/* Starts following log from its present end. 1, or 0 with follow->failure. */
int follow_syslog_from_end(syslog_follow* follow, HANDLE log);

/* One pass over the log: reads what was appended since the last pass and
 * sends every complete line in it; the rest of a line still being written
 * is read again next time. A log shorter than the position is followed
 * again from its start. Returns 1 when the pass sent lines, 0 when it did
 * not (always, once the stop line was seen), -1 on a failure, whose
 * message is in follow->failure; the caller then ends the following. Takes
 * no heap block beyond the pass. */
int one_pass(syslog_follow* follow);

/* The thread routine for _beginthreadex; the argument is ignored. Reports
 * its progress and failures with send_log, and always ends, releasing all
 * it holds, with "syslog reader thread terminating" as its last line. */
unsigned __stdcall syslog_reader(void* unused);

#endif
