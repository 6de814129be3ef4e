/*
 * The installer's one channel to its parent: the named pipe the parent
 * creates before it starts us. This header fixes the wire format for the
 * whole program (message types, result codes) and the procedures that use
 * the pipe. Every message is one whole write of its frame, so the main and
 * the reader thread can share g_pipe without a lock. The parent sends
 * nothing but one answer to each request byte.
 */
#ifndef TAVRIN_CORE_PIPE_CHANNEL_H
#define TAVRIN_CORE_PIPE_CHANNEL_H

#include <windows.h>
#include <stdint.h>

/* The texts are formatted by msvcrt. GCC knows its dialect as ms_printf;
 * clang ignores that name, but checks printf against msvcrt on this target. */
#if defined(__clang__)
#define TAVRIN_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define TAVRIN_PRINTF(fmt_index, first_arg) __attribute__((format(ms_printf, fmt_index, first_arg)))
#else
#define TAVRIN_PRINTF(fmt_index, first_arg)
#endif

#define PIPE_NAME "\\\\.\\pipe\\tavrin-installer"

/* Message types: the first byte of every frame. */
const uint8_t MSG_LOG = 0x00;         /* text, NUL; 2 to 256 bytes */
const uint8_t MSG_SYSLOG = 0x01;      /* setup-log line in UTF-8, NUL */
const uint8_t REQ_DEVICE_ID = 0x02;   /* answered with a NUL-terminated text */
const uint8_t REQ_HARDWARE_ID = 0x03;
const uint8_t REQ_USER_SID = 0x04;
const uint8_t MSG_BUSY_BEGIN = 0x05;
const uint8_t MSG_BUSY_END = 0x06;
const uint8_t MSG_RESULT = 0x07;      /* followed by the result code as int8 */
const uint8_t MSG_WORK_DONE = 0x08;

const DWORD REPLY_SIZE = 512;         /* the largest answer, NUL included */
const DWORD REQUEST_TIMEOUT_MS = 5000;
/* How long one write waits for a parent that does not read a full pipe;
 * the parent promises to react within this time, as it does to requests. */
const DWORD WRITE_TIMEOUT_MS = 5000;
const int LOG_TEXT_MAX = 254;         /* log text bytes in one MSG_LOG */

/* Result codes: MSG_RESULT's byte and the process exit code. */
enum result_code {
    RC_SUCCESS = 0,
    RC_NO_INF_NAME = -1,
    RC_BAD_PATH_OR_ID = -2,
    RC_NO_WORKDIR = -3,
    RC_FILE_MISSING = -5,
    RC_INSTALL_TIMEOUT = -7,
    RC_INSTALLER_BUSY = -9,
    RC_INIT_FAILED = -11,
    RC_INCOMPATIBLE = -12,
    RC_DRIVER_PRESENT = -13,
    RC_CATALOG_REJECTED = -14,
    RC_NOT_ELEVATED = -15,
    RC_32BIT_ON_64BIT = -16,
    RC_INF_INVALID = -17,
    RC_CATALOG_MISSING = -18,
    RC_UNSIGNED_REFUSED = -19,
    RC_UNHANDLED = -99
};

/* INVALID_HANDLE_VALUE until connect_pipe succeeds; closed last by main. */
extern HANDLE g_pipe;

/* One attempt to open the parent's pipe; returns 1 and sets g_pipe, or 0. */
int connect_pipe(void);

/* Closes g_pipe and marks it not connected. */
void close_pipe(void);

/* printf-style log line as one MSG_LOG; text beyond 254 bytes is cut.
 * Silent while the pipe is not connected. Safe from both threads. */
void send_log(const char* format, ...) TAVRIN_PRINTF(1, 2);

/* Writes one whole frame with one write; the outcome is ignored by callers.
 * A write that waits WRITE_TIMEOUT_MS is cancelled with every other write
 * pending on the pipe (either thread's), and every later one fails at once
 * until the pipe is connected again. */
BOOL send_frame(const void* frame, DWORD length);

/* Writes the single byte of a fixed one-byte message. */
BOOL send_code(uint8_t type);

/* Sends MSG_RESULT with the code as its signed byte. */
void send_result(int code);

/* Sends the request byte and reads the answer (at most 512 bytes) into
 * reply. Returns the byte count, or -1 after logging why it failed. */
int exchange_request(uint8_t request, char* reply);

/* Asks the parent for one identifier. Returns its static 512-byte buffer,
 * which lives for the whole run, or NULL for a failed or empty answer. */
char* req_id(int id);

/* printf to standard output, for main's console notices only. */
int print_stdout(const char* format, ...) TAVRIN_PRINTF(1, 2);

#endif
