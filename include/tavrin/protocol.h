/*
 * The wire protocol between tavrin-installer.exe and its parent, for both
 * sides: the pipe's name, the message type bytes, the limits and time-outs,
 * and the result codes with their names and meanings. Plain C (C99 or
 * C++), no platform headers, so any parent can include it.
 *
 * The installer writes a stream of frames. Each begins with its type byte;
 * MSG_LOG and MSG_SYSLOG carry a text up to their first NUL, MSG_RESULT one
 * signed byte, every other type nothing. The parent writes only one reply
 * to each request byte: one write of a NUL-terminated text, at most
 * TAVRIN_REPLY_SIZE bytes with the NUL, within TAVRIN_REQUEST_TIMEOUT_MS.
 */
#ifndef TAVRIN_PROTOCOL_H
#define TAVRIN_PROTOCOL_H

/* The pipe the parent creates and the installer opens, once. */
#define TAVRIN_PIPE_NAME "\\\\.\\pipe\\tavrin-installer"
#define TAVRIN_PIPE_NAME_W L"\\\\.\\pipe\\tavrin-installer"

/* The largest reply, NUL included, and so the longest reply text. */
#define TAVRIN_REPLY_SIZE 512
#define TAVRIN_REPLY_TEXT_MAX (TAVRIN_REPLY_SIZE - 1)
/* Text bytes in one MSG_LOG; longer log lines are cut by the installer. */
#define TAVRIN_LOG_TEXT_MAX 254
/* The longest setup-log line, in bytes of the log, that MSG_SYSLOG carries
 * whole. A longer one arrives as the text of its first
 * TAVRIN_SYSLOG_LINE_MAX bytes followed by TAVRIN_SYSLOG_CUT_MARK; the rest
 * of it is left out. */
#define TAVRIN_SYSLOG_LINE_MAX 65536
#define TAVRIN_SYSLOG_CUT_MARK " <cut>"
/* How long the installer waits for a reply. */
#define TAVRIN_REQUEST_TIMEOUT_MS 5000
/* How long one installer write waits on a pipe the parent does not read;
 * after that it gives up writing for the rest of the run. */
#define TAVRIN_WRITE_TIMEOUT_MS 5000

/* The message types: X(byte, name, what it says). */
#define TAVRIN_MESSAGE_TYPES(X)                                        \
    X(0x00, MSG_LOG, "a log line of the installer")                    \
    X(0x01, MSG_SYSLOG, "one new line of the Windows setup log")       \
    X(0x02, REQ_DEVICE_ID, "answer with the device instance id")       \
    X(0x03, REQ_HARDWARE_ID, "answer with the hardware id")            \
    X(0x04, REQ_USER_SID, "answer with the user's SID (logged only)")  \
    X(0x05, MSG_BUSY_BEGIN, "a lengthy system call begins")            \
    X(0x06, MSG_BUSY_END, "it has returned")                           \
    X(0x07, MSG_RESULT, "the result of the run")                       \
    X(0x08, MSG_WORK_DONE, "sent just before MSG_RESULT")

/* The result codes, MSG_RESULT's signed byte and the installer's exit
 * code: X(value, name, meaning). */
#define TAVRIN_RESULT_CODES(X)                                                                              \
    X(0, RC_SUCCESS, "the driver was installed or the INF staged")                                          \
    X(-1, RC_NO_INF_NAME, "no INF file name was given, or it could not be read")                           \
    X(-2, RC_BAD_PATH_OR_ID, "the INF path or the hardware id was refused as invalid")                     \
    X(-3, RC_NO_WORKDIR, "the absolute path of the working directory cannot be obtained")                  \
    X(-5, RC_FILE_MISSING, "a file or path of the package, or the file hashes in its catalog, cannot be found") \
    X(-7, RC_INSTALL_TIMEOUT, "the installation timed out")                                                 \
    X(-9, RC_INSTALLER_BUSY, "another system installer is running")                                         \
    X(-11, RC_INIT_FAILED, "the start-up steps of the run failed")                                          \
    X(-12, RC_INCOMPATIBLE, "this Windows does not accept the driver, or the installer found no parent pipe") \
    X(-13, RC_DRIVER_PRESENT, "the driver already exists, or a more recent driver was found")              \
    X(-14, RC_CATALOG_REJECTED, "the catalog signature is invalid or the user cancelled")                  \
    X(-15, RC_NOT_ELEVATED, "the installer lacks administrative rights")                                    \
    X(-16, RC_32BIT_ON_64BIT, "a 32-bit installer was used on a 64-bit system")                             \
    X(-17, RC_INF_INVALID, "the INF file is malformed")                                                     \
    X(-18, RC_CATALOG_MISSING, "the catalog (CAT) file cannot be found")                                    \
    X(-19, RC_UNSIGNED_REFUSED, "the driver signing policy rejects unsigned drivers")                      \
    X(-20, RC_PACKAGE_NOT_FOUND, "no driver package of that name, original name or hardware id was found")  \
    X(-21, RC_PACKAGE_NOT_OURS, "the driver package was not installed by tavrin-installer; it was left")   \
    X(-22, RC_UNKNOWN_MODE, "the mode argument after the INF name is not one the installer knows")        \
    X(-23, RC_SIGNER_REFUSED, "the package's signer failed a check before it could be trusted; nothing was installed") \
    X(-24, RC_TRUST_FAILED, "the package's signer could not be added to the machine's stores; nothing was installed") \
    X(-99, RC_UNHANDLED, "any other failure")

#define TAVRIN_PROTOCOL_ENUM_ENTRY_(value, name, text) TAVRIN_##name = value,

/* TAVRIN_MSG_LOG, TAVRIN_REQ_DEVICE_ID, ... */
enum tavrin_message_type { TAVRIN_MESSAGE_TYPES(TAVRIN_PROTOCOL_ENUM_ENTRY_) };

/* TAVRIN_RC_SUCCESS, TAVRIN_RC_UNHANDLED, ... */
enum tavrin_result_code { TAVRIN_RESULT_CODES(TAVRIN_PROTOCOL_ENUM_ENTRY_) };

#undef TAVRIN_PROTOCOL_ENUM_ENTRY_

#endif
