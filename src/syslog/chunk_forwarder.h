/*
 * Setup-log lines to the parent: cuts a block of bytes just read from the
 * setup log into lines and sends each complete one as one MSG_SYSLOG,
 * converted from the ANSI code page to UTF-8. Called by the reader thread
 * only.
 */
#ifndef TAVRIN_SYSLOG_CHUNK_FORWARDER_H
#define TAVRIN_SYSLOG_CHUNK_FORWARDER_H

#include <tavrin/protocol.h>

#include <stdint.h>

/* The longest line, in bytes of the log, that is sent whole; a longer one
 * is sent as its first SYSLOG_LINE_MAX bytes followed by SYSLOG_CUT_MARK. */
const uint32_t SYSLOG_LINE_MAX = TAVRIN_SYSLOG_LINE_MAX;
#define SYSLOG_CUT_MARK TAVRIN_SYSLOG_CUT_MARK

/* block holds length bytes followed by a zero byte the caller put there;
 * its line ends are overwritten with zero bytes, and so is the byte after
 * the first SYSLOG_LINE_MAX of a longer line. Sends every line that has
 * its line end, up to (not including) a line that reads exactly "<ins>".
 * Every frame has been written when it returns (several to a write on a
 * byte pipe). Returns how many bytes at the front were dealt with: the
 * caller reads the rest again once more has been written. NULL or 0 gives 0.
 * *at_stop_line (if given) tells whether it stopped at a "<ins>" line,
 * after which nothing is ever sent, rather than at a line still without
 * its end. */
uint32_t forward_syslog_chunk(char* block, uint32_t length, int* at_stop_line);

#endif
