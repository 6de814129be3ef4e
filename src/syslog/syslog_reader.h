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

/* The thread routine for _beginthreadex; the argument is ignored. Reports
 * its progress and failures with send_log, and always ends, releasing all
 * it holds, with "syslog reader thread terminating" as its last line. */
unsigned __stdcall syslog_reader(void* unused);

#endif
