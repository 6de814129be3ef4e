/*
 * One installer at a time on the machine: a named mutex that a run holds
 * from after its requests until it has put the restore-point setting back.
 * Two runs side by side would each save the other's switched-off setting
 * as the administrator's and put it back. The mutex lives in a private
 * namespace that only administrators can create or open, so that no other
 * process can take its name first; where the system cannot give that
 * namespace, in the global namespace under Global\tavrin-installer.
 */
#ifndef TAVRIN_CORE_INSTALLER_LOCK_H
#define TAVRIN_CORE_INSTALLER_LOCK_H

#include <windows.h>

/* Long enough for another run's slow driver update, and well inside the
 * parent library's ten-minute limit, so that its parent still gets the
 * result. */
const DWORD INSTALLER_WAIT_MS = 300000;

/* kernel32's private-namespace calls, bound by name at run time. */
typedef HANDLE(WINAPI* create_boundary_fn)(LPCWSTR name, ULONG flags);
typedef BOOL(WINAPI* add_sid_to_boundary_fn)(HANDLE* boundary, PSID sid);
typedef HANDLE(WINAPI* create_namespace_fn)(LPSECURITY_ATTRIBUTES attributes, LPVOID boundary, LPCWSTR alias);
typedef HANDLE(WINAPI* open_namespace_fn)(LPVOID boundary, LPCWSTR alias);
typedef BOOLEAN(WINAPI* close_namespace_fn)(HANDLE space, ULONG flags);
typedef VOID(WINAPI* delete_boundary_fn)(HANDLE boundary);

/* A NULL member is a call the system does not have. */
struct namespace_calls {
    create_boundary_fn create_boundary;
    add_sid_to_boundary_fn add_sid;
    create_namespace_fn create_namespace;
    open_namespace_fn open_namespace;
    close_namespace_fn close_namespace;
    delete_boundary_fn delete_boundary;
};

/* Fills calls with kernel32's functions of those names. */
void bind_namespace_calls(namespace_calls* calls);

/* Takes the lock, after one line that says which lock this run uses: at
 * once when it is free; else after the line "waiting for another
 * tavrin-installer to finish (at most %lu s)", between MSG_BUSY_BEGIN and
 * MSG_BUSY_END, for up to wait_ms. The lock of a run that ended without
 * releasing it is taken over, with a line saying so. Returns the lock for
 * release_installer_lock, with *result RC_SUCCESS; or NULL, after the lines
 * that say why, with *result RC_INSTALLER_BUSY: then this run must change
 * nothing. */
HANDLE take_installer_lock(DWORD wait_ms, int* result);

/* The same with the namespace calls given (kernel32's, or a test's). */
HANDLE take_installer_lock_with(const namespace_calls* calls, DWORD wait_ms, int* result);

/* Releases and closes a lock that take_installer_lock gave, and the
 * namespace it lives in; NULL is ignored. */
void release_installer_lock(HANDLE lock);

#endif
