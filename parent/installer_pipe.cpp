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

#include "base/owned_handles.h"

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
    unique_handle token;
    BYTE buffer[256];
    DWORD size = 0;
    unique_local<char*> text;
    /* Room for the longest SID text (184 characters) first, so that taking
     * the text below cannot throw while the token and the text are held. */
    sid.reserve(SID_TEXT_MAX);

    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
        GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(((TOKEN_USER*)buffer)->User.Sid, text.put()))
        sid = text.get();
    return sid;
}

/* Full access for SYSTEM, Administrators and, if asked, the current user;
 * nothing inherited, nobody else. The pipe's owner is the user who created
 * it, and an owner may read and rewrite a DACL whatever the DACL says:
 * unelevated, that user could grant itself the instance. An OWNER RIGHTS
 * entry replaces those implied rights with its own, here none. */
static unique_local<PSECURITY_DESCRIPTOR> pipe_security(bool grant_current_user, DWORD* error)
{
    unique_local<PSECURITY_DESCRIPTOR> sd;
    std::string sddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    if (!grant_current_user) {
        sddl += "(A;;;;;OW)"; /* no rights at all; Wine refuses them as "0x0" */
    } else {
        std::string user = current_user_sid();
        if (user.empty()) {
            *error = GetLastError();
            return sd;
        }
        sddl += "(A;;FA;;;" + user + ")";
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, sd.put(), NULL)) {
        *error = GetLastError();
        (void)sd.release(); /* nothing was allocated */
    }
    return sd;
}

pipe_status create_installer_pipe(bool message_mode, HANDLE* pipe, DWORD* error, DWORD in_buffer_size,
                                  bool grant_current_user)
{
    const DWORD type = message_mode ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    SECURITY_ATTRIBUTES attributes;

    *pipe = INVALID_HANDLE_VALUE;
    *error = 0;
    BOOL served = WaitNamedPipeW(INSTALLER_PIPE_NAME, 1);
    DWORD probe_error = served ? 0 : GetLastError();
    if (probe_error != ERROR_FILE_NOT_FOUND) {
        *error = served ? ERROR_PIPE_BUSY : probe_error;
        return PIPE_NAME_TAKEN;
    }
    const unique_local<PSECURITY_DESCRIPTOR> sd = pipe_security(grant_current_user, error);
    if (!sd.valid())
        return PIPE_FAILED;

    memset(&attributes, 0, sizeof attributes);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = sd.get();
    attributes.bInheritHandle = FALSE;
    *pipe = CreateNamedPipeW(INSTALLER_PIPE_NAME, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             type | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, PIPE_BUFFER_SIZE,
                             in_buffer_size != 0 ? in_buffer_size : PIPE_BUFFER_SIZE, 0,
                             &attributes);
    if (*pipe == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        *error = err;
        /* Windows answers a taken name with 5, Wine with 231. */
        return err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY ? PIPE_NAME_TAKEN : PIPE_FAILED;
    }
    return PIPE_CREATED;
}

connect_status await_installer(HANDLE pipe, HANDLE process, DWORD wait_ms, DWORD* error, HANDLE cancel)
{
    connect_status status = CONNECT_FAILED;
    OVERLAPPED connect;
    DWORD unused;
    memset(&connect, 0, sizeof connect);
    *error = 0;
    const unique_handle event(CreateEventW(NULL, TRUE, FALSE, NULL));
    connect.hEvent = event.get();
    if (!event.valid()) {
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
    return status;
}

} // namespace tavrin
