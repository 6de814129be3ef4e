/*
 * One installer at a time on the machine: a named mutex in the global
 * namespace that a run holds from after its requests until it has put the
 * restore-point setting back. Two runs side by side would each save the
 * other's switched-off setting as the administrator's and put it back.
 */
#ifndef TAVRIN_CORE_INSTALLER_LOCK_H
#define TAVRIN_CORE_INSTALLER_LOCK_H

#include <windows.h>

/* Long enough for another run's slow driver update, and well inside the
 * parent library's ten-minute limit, so that its parent still gets the
 * result. */
const DWORD INSTALLER_WAIT_MS = 300000;

/* Takes the lock: at once when it is free; else after the line "waiting
 * for another tavrin-installer to finish (at most %lu s)", between
 * MSG_BUSY_BEGIN and MSG_BUSY_END, for up to wait_ms. The lock of a run
 * that ended without releasing it is taken over, with a line saying so.
 * Returns the lock for release_installer_lock, or NULL when it was not
 * had (also when it cannot be opened, after a line): then this run must
 * change nothing. */
HANDLE take_installer_lock(DWORD wait_ms);

/* Releases and closes a lock that take_installer_lock gave; NULL is
 * ignored. */
void release_installer_lock(HANDLE lock);

#endif
