/*
 * The parent's end of the installer's pipe. The installer runs with
 * administrative rights and trusts whatever answers on its pipe name, so
 * the name must be ours alone: refuse when another process serves it,
 * create the only instance there may be, keep remote clients out, and let
 * only SYSTEM and Administrators open it, and the current user only when
 * the installer runs with the caller's own (perhaps unelevated) token:
 * otherwise an unelevated process of the same user could take the single
 * instance first (and, as the pipe's owner, could rewrite its DACL but for
 * an OWNER RIGHTS entry that grants nothing). Also waits for the installer
 * to connect.
 */
#ifndef TAVRIN_PARENT_INSTALLER_PIPE_H
#define TAVRIN_PARENT_INSTALLER_PIPE_H

#include <windows.h>
#include <string>

namespace tavrin {

extern const wchar_t* const INSTALLER_PIPE_NAME;

enum pipe_status {
    PIPE_CREATED,
    PIPE_NAME_TAKEN, /* another process holds the name; nothing was created */
    PIPE_FAILED,
};

/* Creates the server end: overlapped, one instance, byte mode (or message
 * mode), remote clients refused, the DACL above (grant_current_user adds
 * the current user's entry). On PIPE_CREATED *pipe is the caller's to
 * close; otherwise *error is the failing call's error. in_buffer_size:
 * what the pipe holds from the installer before its writes wait; 0 for
 * the usual 64 KiB. */
pipe_status create_installer_pipe(bool message_mode, HANDLE* pipe, DWORD* error, DWORD in_buffer_size = 0,
                                  bool grant_current_user = true);


/* The current user's SID in its text form ("S-1-5-21-..."), or "" when the
 * token cannot be read. */
std::string current_user_sid();

enum connect_status {
    CONNECT_OK,
    CONNECT_PROCESS_ENDED, /* the process ended before it connected */
    CONNECT_TIMED_OUT,
    CONNECT_FAILED,
    CONNECT_CANCELLED, /* cancel was set first */
};

/* Waits up to wait_ms for a client on pipe, for process to end, or for
 * cancel (NULL: none) to be set. A wait that does not connect is cancelled
 * before this returns. *error holds the failing call's error for
 * CONNECT_FAILED. */
connect_status await_installer(HANDLE pipe, HANDLE process, DWORD wait_ms, DWORD* error, HANDLE cancel = NULL);

} // namespace tavrin

#endif
