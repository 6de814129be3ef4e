/*
 * The machine-wide lock that keeps a second installer from running beside
 * this one. Its mutex lives in a private namespace whose boundary holds
 * the Administrators SID and whose DACL admits Administrators and SYSTEM:
 * only an elevated administrator's process can create or open it, so no
 * other user's process can take the lock's name before us. The namespace
 * is shared by every session of the machine. Where the namespace calls are
 * missing or fail (Wine 8's kernel32 lacks five of the six), the mutex is
 * Global\tavrin-installer, which any process can create first: a name held
 * there by something we cannot wait on is told as such, and a mutex that
 * a squatter holds is told apart from a running installer by nothing.
 * A holder that is killed releases the mutex with its death: a run already
 * waiting takes it over abandoned, a later one finds it free.
 */
#include "core/installer_lock.h"

#include "core/install_error.h"
#include "core/pipe_channel.h"

#include <sddl.h>

static const wchar_t* const GLOBAL_LOCK_NAME = L"Global\\tavrin-installer";
static const wchar_t* const BOUNDARY_NAME = L"tavrin-installer";
static const wchar_t* const NAMESPACE_ALIAS = L"tavrin-installer";
static const wchar_t* const NAMESPACE_LOCK_NAME = L"tavrin-installer\\lock";
/* Generic all for Administrators and SYSTEM, no one else. */
static const wchar_t* const NAMESPACE_DACL = L"D:(A;;GA;;;BA)(A;;GA;;;SY)";
/* Another run may close the namespace between our create and our open. */
const int NAMESPACE_ATTEMPTS = 3;
/* The setup error "another installation is in progress": its explanation
 * and result code are this run's when another installer keeps the lock. */
const DWORD INSTALLER_BUSY_ERROR = 0xE0000246;

/* The namespace of the lock that take_installer_lock gave, and how to
 * close it; NULL while no lock is held in a namespace. */
static HANDLE g_lock_namespace = NULL;
static close_namespace_fn g_close_namespace = NULL;

/* Casts between function pointer types go through this one place. */
template <typename T> static T as_function(FARPROC address)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(address));
}

/* kernel32's function of that name, or NULL. */
static FARPROC kernel32_function(const char* name)
{
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 != NULL ? GetProcAddress(kernel32, name) : NULL;
}

void bind_namespace_calls(namespace_calls* calls)
{
    calls->create_boundary = as_function<create_boundary_fn>(kernel32_function("CreateBoundaryDescriptorW"));
    calls->add_sid = as_function<add_sid_to_boundary_fn>(kernel32_function("AddSIDToBoundaryDescriptor"));
    calls->create_namespace = as_function<create_namespace_fn>(kernel32_function("CreatePrivateNamespaceW"));
    calls->open_namespace = as_function<open_namespace_fn>(kernel32_function("OpenPrivateNamespaceW"));
    calls->close_namespace = as_function<close_namespace_fn>(kernel32_function("ClosePrivateNamespace"));
    calls->delete_boundary = as_function<delete_boundary_fn>(kernel32_function("DeleteBoundaryDescriptor"));
}

/* The first call of calls that is missing, or NULL when all are there.
 * None is called unless all are: a call Wine lacks may end the process. */
static const char* missing_call(const namespace_calls* calls)
{
    const struct {
        const char* name;
        bool present;
    } needed[] = {
        {"CreateBoundaryDescriptorW", calls->create_boundary != NULL},
        {"AddSIDToBoundaryDescriptor", calls->add_sid != NULL},
        {"CreatePrivateNamespaceW", calls->create_namespace != NULL},
        {"OpenPrivateNamespaceW", calls->open_namespace != NULL},
        {"ClosePrivateNamespace", calls->close_namespace != NULL},
        {"DeleteBoundaryDescriptor", calls->delete_boundary != NULL},
    };
    for (const auto& call : needed)
        if (!call.present)
            return call.name;
    return NULL;
}

/* Creates the administrators' namespace, or opens it when another run has
 * it. Returns it, or NULL with *failed the call that failed (or is
 * missing) and *error its last error. */
static HANDLE open_lock_namespace(const namespace_calls* calls, const char** failed, DWORD* error)
{
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof admins;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, FALSE};
    HANDLE boundary = NULL;
    HANDLE space = NULL;

    *failed = missing_call(calls);
    *error = ERROR_PROC_NOT_FOUND;
    if (*failed != NULL)
        return NULL;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, admins, &admins_size)) {
        *failed = "CreateWellKnownSid";
        *error = GetLastError();
        goto done;
    }
    /* Some failures leave the last error alone: never show a stale one. */
    SetLastError(ERROR_SUCCESS);
    boundary = calls->create_boundary(BOUNDARY_NAME, 0);
    if (boundary == NULL) {
        *failed = "CreateBoundaryDescriptorW";
        *error = GetLastError();
        goto done;
    }
    SetLastError(ERROR_SUCCESS);
    if (!calls->add_sid(&boundary, admins)) {
        *failed = "AddSIDToBoundaryDescriptor";
        *error = GetLastError();
        goto done;
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(NAMESPACE_DACL, SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, NULL)) {
        *failed = "ConvertStringSecurityDescriptorToSecurityDescriptorW";
        *error = GetLastError();
        goto done;
    }
    for (int attempt = 0; attempt < NAMESPACE_ATTEMPTS && space == NULL; attempt++) {
        SetLastError(ERROR_SUCCESS);
        space = calls->create_namespace(&attributes, boundary, NAMESPACE_ALIAS);
        if (space != NULL)
            break;
        *failed = "CreatePrivateNamespaceW";
        *error = GetLastError();
        if (*error != ERROR_ALREADY_EXISTS)
            break;
        SetLastError(ERROR_SUCCESS);
        space = calls->open_namespace(boundary, NAMESPACE_ALIAS);
        if (space == NULL) {
            *failed = "OpenPrivateNamespaceW";
            *error = GetLastError();
        }
    }

done:
    if (attributes.lpSecurityDescriptor != NULL)
        LocalFree(attributes.lpSecurityDescriptor);
    /* The namespace does not need it once it is made or opened. */
    if (boundary != NULL)
        calls->delete_boundary(boundary);
    return space;
}

/* Closes the namespace of the lock, if there is one. */
static void close_lock_namespace(void)
{
    if (g_lock_namespace != NULL)
        g_close_namespace(g_lock_namespace, 0);
    g_lock_namespace = NULL;
    g_close_namespace = NULL;
}

HANDLE take_installer_lock(DWORD wait_ms, int* result)
{
    namespace_calls calls;
    bind_namespace_calls(&calls);
    return take_installer_lock_with(&calls, wait_ms, result);
}

HANDLE take_installer_lock_with(const namespace_calls* calls, DWORD wait_ms, int* result)
{
    const wchar_t* name = GLOBAL_LOCK_NAME;
    const char* failed = NULL;
    DWORD error = 0;
    HANDLE lock;
    DWORD waited;

    *result = RC_INSTALLER_BUSY;
    g_lock_namespace = open_lock_namespace(calls, &failed, &error);
    if (g_lock_namespace != NULL) {
        g_close_namespace = calls->close_namespace;
        name = NAMESPACE_LOCK_NAME;
        send_log("using the one-installer lock in the Administrators' private namespace");
    } else {
        send_log("using the one-installer lock Global\\tavrin-installer: no private namespace for it (%s, error %lu)",
                 failed, error);
    }

    /* Only what waiting and releasing need, so that a lock made with
     * other rights can still be shared. */
    lock = CreateMutexExW(NULL, name, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    if (lock == NULL) {
        error = GetLastError();
        send_log("could not open the lock against a second tavrin-installer - error %lu", error);
        /* Not a mutex, or one we may not wait on: no installer made it. */
        if (error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED)
            send_log("the lock's name is held by a process that is not a tavrin-installer");
        else
            translate_install_error(INSTALLER_BUSY_ERROR, NULL);
        goto done;
    }
    waited = WaitForSingleObject(lock, 0);
    if (waited == WAIT_TIMEOUT) {
        send_log("waiting for another tavrin-installer to finish (at most %lu s)", wait_ms / 1000);
        send_code(MSG_BUSY_BEGIN);
        waited = WaitForSingleObject(lock, wait_ms);
        send_code(MSG_BUSY_END);
    }
    if (waited == WAIT_ABANDONED) {
        send_log("taking over from a tavrin-installer that ended without finishing");
    } else if (waited != WAIT_OBJECT_0) {
        translate_install_error(INSTALLER_BUSY_ERROR, NULL);
        CloseHandle(lock);
        lock = NULL;
        goto done;
    }
    *result = RC_SUCCESS;

done:
    if (lock == NULL)
        close_lock_namespace();
    return lock;
}

void release_installer_lock(HANDLE lock)
{
    if (lock == NULL)
        return;
    ReleaseMutex(lock);
    CloseHandle(lock);
    close_lock_namespace();
}
