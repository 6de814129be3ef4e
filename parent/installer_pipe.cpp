/*
 * Creating and connecting the server end of the installer's pipe.
 *
 * FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that exists on Windows, but
 * Wine ignores it when the existing pipe allows several instances, so the
 * name is probed first: WaitNamedPipeW fails with ERROR_FILE_NOT_FOUND only
 * when nobody serves it. The flag then closes the gap between probe and
 * creation where it is honoured.
 */
#include "installer_pipe.h"

#include <tavrin/protocol.h>

#include <sddl.h>
#include <string.h>

namespace tavrin {

const wchar_t* const INSTALLER_PIPE_NAME = TAVRIN_PIPE_NAME_W;

static const DWORD PIPE_BUFFER_SIZE = 65536;
static const size_t SID_TEXT_MAX = 184;

std::string current_user_sid()
{
    std::string sid;
    HANDLE token = NULL;
    BYTE buffer[256];
    DWORD size = 0;
    char* text = NULL;
    /* Room for the longest SID text (184 characters) first, so that taking
     * the text below cannot throw while the token and the text are held. */
    sid.reserve(SID_TEXT_MAX);

    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        goto done;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        goto done;
    if (!ConvertSidToStringSidA(((TOKEN_USER*)buffer)->User.Sid, &text))
        goto done;
    sid = text;

done:
    if (text != NULL)
        LocalFree(text);
    if (token != NULL)
        CloseHandle(token);
    return sid;
}

/* Full access for SYSTEM, Administrators and, if asked, the current user;
 * nothing inherited, nobody else. The pipe's owner is the user who created
 * it, and an owner may read and rewrite a DACL whatever the DACL says:
 * unelevated, that user could grant itself the instance. An OWNER RIGHTS
 * entry replaces those implied rights with its own, here none. */
static PSECURITY_DESCRIPTOR pipe_security(bool grant_current_user, DWORD* error)
{
    PSECURITY_DESCRIPTOR sd = NULL;
    std::string sddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    if (!grant_current_user) {
        sddl += "(A;;;;;OW)"; /* no rights at all; Wine refuses them as "0x0" */
    } else {
        std::string user = current_user_sid();
        if (user.empty()) {
            *error = GetLastError();
            return NULL;
        }
        sddl += "(A;;FA;;;" + user + ")";
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, NULL)) {
        *error = GetLastError();
        return NULL;
    }
    return sd;
}

pipe_status create_installer_pipe(bool message_mode, HANDLE* pipe, DWORD* error, DWORD in_buffer_size,
                                  bool grant_current_user)
{
    const DWORD type = message_mode ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    pipe_status status = PIPE_FAILED;
    SECURITY_ATTRIBUTES attributes;
    PSECURITY_DESCRIPTOR sd = NULL;

    *pipe = INVALID_HANDLE_VALUE;
    *error = 0;
    BOOL served = WaitNamedPipeW(INSTALLER_PIPE_NAME, 1);
    DWORD probe_error = served ? 0 : GetLastError();
    if (probe_error != ERROR_FILE_NOT_FOUND) {
        *error = served ? ERROR_PIPE_BUSY : probe_error;
        return PIPE_NAME_TAKEN;
    }
    sd = pipe_security(grant_current_user, error);
    if (sd == NULL)
        goto done;

    memset(&attributes, 0, sizeof attributes);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = sd;
    attributes.bInheritHandle = FALSE;
    *pipe = CreateNamedPipeW(INSTALLER_PIPE_NAME, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             type | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, PIPE_BUFFER_SIZE,
                             in_buffer_size != 0 ? in_buffer_size : PIPE_BUFFER_SIZE, 0,
                             &attributes);
    if (*pipe == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        *error = err;
        /* Windows answers a taken name with 5, Wine with 231. */
        status = err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY ? PIPE_NAME_TAKEN : PIPE_FAILED;
        goto done;
    }
    status = PIPE_CREATED;

done:
    if (sd != NULL)
        LocalFree(sd);
    return status;
}

connect_status await_installer(HANDLE pipe, HANDLE process, DWORD wait_ms, DWORD* error, HANDLE cancel)
{
    connect_status status = CONNECT_FAILED;
    OVERLAPPED connect;
    DWORD unused;
    memset(&connect, 0, sizeof connect);
    *error = 0;
    connect.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (connect.hEvent == NULL) {
        *error = GetLastError();
        return CONNECT_FAILED;
    }

    BOOL ok = ConnectNamedPipe(pipe, &connect);
    DWORD err = ok ? 0 : GetLastError();
    if (ok || err == ERROR_PIPE_CONNECTED) {
        status = CONNECT_OK;
    } else if (err != ERROR_IO_PENDING) {
        *error = err;
    } else {
        HANDLE waits[3] = {connect.hEvent, process, cancel};
        DWORD w = WaitForMultipleObjects(cancel != NULL ? 3 : 2, waits, FALSE, wait_ms);
        if (w == WAIT_OBJECT_0 + 2) {
            CancelIoEx(pipe, &connect);
            GetOverlappedResult(pipe, &connect, &unused, TRUE);
            status = CONNECT_CANCELLED;
        } else if (w == WAIT_OBJECT_0) {
            if (GetOverlappedResult(pipe, &connect, &unused, FALSE))
                status = CONNECT_OK;
            else
                *error = GetLastError();
        } else {
            CancelIoEx(pipe, &connect);
            /* A connection that came in while cancelling still counts. */
            if (GetOverlappedResult(pipe, &connect, &unused, TRUE))
                status = CONNECT_OK;
            else
                status = w == WAIT_OBJECT_0 + 1 ? CONNECT_PROCESS_ENDED : CONNECT_TIMED_OUT;
        }
    }
    CloseHandle(connect.hEvent);
    return status;
}

} // namespace tavrin
