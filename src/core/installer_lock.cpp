/*
 * The machine-wide lock that keeps a second installer from running beside
 * this one. It lives in the global namespace, so that runs in different
 * sessions meet; only an elevated process may create an object there, and
 * the creator's default security lets every other elevated run wait on it.
 * A holder that is killed leaves it abandoned: the next run takes it over,
 * and the killed run's restore-point record is put back after that.
 */
#include "core/installer_lock.h"

#include "core/pipe_channel.h"

static const wchar_t* const LOCK_NAME = L"Global\\tavrin-installer";

HANDLE take_installer_lock(DWORD wait_ms)
{
    /* Only what waiting and releasing need, so that a lock made with
     * other rights can still be shared. */
    HANDLE lock = CreateMutexExW(NULL, LOCK_NAME, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    DWORD waited;

    if (lock == NULL) {
        send_log("could not open the lock against a second tavrin-installer - error %lu", GetLastError());
        return NULL;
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
        CloseHandle(lock);
        return NULL;
    }
    return lock;
}

void release_installer_lock(HANDLE lock)
{
    if (lock == NULL)
        return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}
