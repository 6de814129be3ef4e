/*
 * The installer's one channel to its parent: the named pipe the parent
 * creates before it starts us. This header names the wire format's parts
 * for the installer (tavrin/protocol.h holds their values for both sides),
 * the connection and send_log, and brings in the channel's two halves:
 * frame writing (core/frame_writer.h) and the request exchange
 * (core/request_exchange.h).
 */
#ifndef TAVRIN_CORE_PIPE_CHANNEL_H
#define TAVRIN_CORE_PIPE_CHANNEL_H

#include <windows.h>
#include <stdint.h>
#include <tavrin/protocol.h>

#include "core/frame_writer.h"
#include "core/request_exchange.h"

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
    RC_PACKAGE_NOT_FOUND = TAVRIN_RC_PACKAGE_NOT_FOUND,
    RC_PACKAGE_NOT_OURS = TAVRIN_RC_PACKAGE_NOT_OURS,
    RC_UNKNOWN_MODE = TAVRIN_RC_UNKNOWN_MODE,
    RC_SIGNER_REFUSED = TAVRIN_RC_SIGNER_REFUSED,
    RC_TRUST_FAILED = TAVRIN_RC_TRUST_FAILED,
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

/* printf to standard output, for main's console notices only. */
int print_stdout(const char* format, ...) TAVRIN_PRINTF(1, 2);

#endif
