/*
 * The installer's one channel to its parent: the named pipe the parent
 * creates before it starts us. This header names the wire format's parts
 * for the installer (tavrin/protocol.h holds their values for both sides)
 * and declares the procedures that use the pipe. Every write carries whole
 * frames (one frame, or on a byte pipe a batch of them), so the main and
 * the reader thread can share g_pipe without a lock. The parent sends
 * nothing but one answer to each request byte.
 */
#ifndef TAVRIN_CORE_PIPE_CHANNEL_H
#define TAVRIN_CORE_PIPE_CHANNEL_H

#include <windows.h>
#include <stdint.h>
#include <tavrin/protocol.h>

/* The texts are formatted by msvcrt. GCC knows its dialect as ms_printf;
 * clang ignores that name, but checks printf against msvcrt on this target. */
#if defined(__clang__)
#define TAVRIN_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define TAVRIN_PRINTF(fmt_index, first_arg) __attribute__((format(ms_printf, fmt_index, first_arg)))
#else
#define TAVRIN_PRINTF(fmt_index, first_arg)
#endif

#define PIPE_NAME TAVRIN_PIPE_NAME

/* The installer's names for the protocol's bytes, limits and codes;
 * tavrin/protocol.h holds their values for both sides. */
const uint8_t MSG_LOG = TAVRIN_MSG_LOG;
const uint8_t MSG_SYSLOG = TAVRIN_MSG_SYSLOG;
const uint8_t REQ_DEVICE_ID = TAVRIN_REQ_DEVICE_ID;
const uint8_t REQ_HARDWARE_ID = TAVRIN_REQ_HARDWARE_ID;
const uint8_t REQ_USER_SID = TAVRIN_REQ_USER_SID;
const uint8_t MSG_BUSY_BEGIN = TAVRIN_MSG_BUSY_BEGIN;
const uint8_t MSG_BUSY_END = TAVRIN_MSG_BUSY_END;
const uint8_t MSG_RESULT = TAVRIN_MSG_RESULT;
const uint8_t MSG_WORK_DONE = TAVRIN_MSG_WORK_DONE;

const DWORD REPLY_SIZE = TAVRIN_REPLY_SIZE;
const DWORD REQUEST_TIMEOUT_MS = TAVRIN_REQUEST_TIMEOUT_MS;
/* The parent promises to react within this time, as it does to requests. */
const DWORD WRITE_TIMEOUT_MS = TAVRIN_WRITE_TIMEOUT_MS;
const int LOG_TEXT_MAX = TAVRIN_LOG_TEXT_MAX;

/* Result codes: MSG_RESULT's byte and the process exit code. */
enum result_code {
    RC_SUCCESS = TAVRIN_RC_SUCCESS,
    RC_NO_INF_NAME = TAVRIN_RC_NO_INF_NAME,
    RC_BAD_PATH_OR_ID = TAVRIN_RC_BAD_PATH_OR_ID,
    RC_NO_WORKDIR = TAVRIN_RC_NO_WORKDIR,
    RC_FILE_MISSING = TAVRIN_RC_FILE_MISSING,
    RC_INSTALL_TIMEOUT = TAVRIN_RC_INSTALL_TIMEOUT,
    RC_INSTALLER_BUSY = TAVRIN_RC_INSTALLER_BUSY,
    RC_INIT_FAILED = TAVRIN_RC_INIT_FAILED,
    RC_INCOMPATIBLE = TAVRIN_RC_INCOMPATIBLE,
    RC_DRIVER_PRESENT = TAVRIN_RC_DRIVER_PRESENT,
    RC_CATALOG_REJECTED = TAVRIN_RC_CATALOG_REJECTED,
    RC_NOT_ELEVATED = TAVRIN_RC_NOT_ELEVATED,
    RC_32BIT_ON_64BIT = TAVRIN_RC_32BIT_ON_64BIT,
    RC_INF_INVALID = TAVRIN_RC_INF_INVALID,
    RC_CATALOG_MISSING = TAVRIN_RC_CATALOG_MISSING,
    RC_UNSIGNED_REFUSED = TAVRIN_RC_UNSIGNED_REFUSED,
    RC_UNHANDLED = TAVRIN_RC_UNHANDLED,
};

/* INVALID_HANDLE_VALUE until connect_pipe succeeds; closed last by main. */
extern HANDLE g_pipe;

/* One attempt to open the parent's pipe; returns 1 and sets g_pipe, or 0. */
int connect_pipe(void);

/* Closes g_pipe and marks it not connected. */
void close_pipe(void);

/* printf-style log line as one MSG_LOG; text beyond 254 bytes is cut, at
 * the last whole UTF-8 character that fits. Silent while the pipe is not
 * connected. Safe from both threads. */
void send_log(const char* format, ...) TAVRIN_PRINTF(1, 2);

/* Length of the first length bytes of text without a UTF-8 sequence left
 * incomplete at their end (a lead byte short of its continuation bytes). */
int utf8_whole_length(const char* text, int length);

/* Writes one whole frame with one write; the outcome is ignored by callers.
 * A write that waits WRITE_TIMEOUT_MS is cancelled with every other write
 * pending on the pipe (either thread's), and every later one fails at once
 * until the pipe is connected again. */
BOOL send_frame(const void* frame, DWORD length);

/* The most bytes one write carries where frames are gathered. Writes of
 * 32 KiB carried as many lines per second under Wine as 64 KiB; half of
 * the 64 KiB the library's pipe holds, a batch still fits beside what
 * waits there, so a parent that falls behind is not held back a whole
 * pipe at a time. */
const DWORD FRAME_BATCH_MAX = 32768;

/* Whole frames gathered to go out together in one write. */
struct frame_batch {
    DWORD length;
    char bytes[FRAME_BATCH_MAX];
};

/* 1 when g_pipe is a byte pipe, whose reader sees no write boundaries, so
 * that several frames may share a write; 0 for a message pipe, where every
 * frame stays a message of its own, and when the type cannot be asked. */
int pipe_joins_frames(void);

/* Adds one whole frame to batch. On a pipe that does not join frames it is
 * written at once, alone. Otherwise what batch holds is written first when
 * the frame does not fit behind it, and a frame longer than
 * FRAME_BATCH_MAX goes out alone. Every write is one send_frame, so a
 * batch never interleaves with the other thread's frames and the rule for
 * a write given up holds for it as for a frame. */
void batch_frame(frame_batch* batch, const void* frame, DWORD length);

/* Writes what batch holds, if anything, with one write and empties it. */
void send_batch(frame_batch* batch);

/* Writes the single byte of a fixed one-byte message. */
BOOL send_code(uint8_t type);

/* Sends MSG_RESULT with the code as its signed byte. */
void send_result(int code);

/* Sends the request byte and reads the answer (at most 512 bytes) into
 * reply. Returns the byte count, or -1 after logging why it failed. A
 * time-out, data waiting before the request and an answer longer than 512
 * bytes leave the exchange out of step for the rest of the connection. */
int exchange_request(uint8_t request, char* reply);

/* Asks the parent for one identifier. Returns its static 512-byte buffer,
 * which lives for the whole run, or NULL for a failed or empty answer.
 * Once the exchange is out of step it sends nothing and returns NULL after
 * one line naming the identifier and why. */
char* req_id(int id);

/* printf to standard output, for main's console notices only. */
int print_stdout(const char* format, ...) TAVRIN_PRINTF(1, 2);

#endif
