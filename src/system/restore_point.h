/*
 * Restore-point policy guard: for the time of a run the local machine
 * policy "DisableSystemRestore" is set to 1, so that installing the driver
 * creates no system restore point, and afterwards exactly what was there
 * before is put back (the old number, or no value at all). Main makes one
 * disable call before the installation and, only if it made that one, one
 * restore call in its exit sequence. Both report through send_log.
 */
#ifndef TAVRIN_SYSTEM_RESTORE_POINT_H
#define TAVRIN_SYSTEM_RESTORE_POINT_H

#include <windows.h>

const DWORD NO_SAVED_VALUE = 0xFFFFFFFF;

/* What the disable call found, carried to the restore call. The number is
 * NO_SAVED_VALUE at process start; g_saved_disable_restore_known is non-zero
 * only when the number is the stored value, so that a stored 0xFFFFFFFF is
 * put back rather than taken for "absent". g_disable_wrote_value is
 * non-zero once a disable call has written 1: only then has this run
 * anything to put back. Only set_restore_point_policy changes them (tests
 * reset them between cases). */
extern DWORD g_saved_disable_restore;
extern int g_saved_disable_restore_known;
extern int g_disable_wrote_value;

/* disable non-zero: save the current setting (first time only) and set 1;
 * a value that cannot be saved faithfully (a read error, not a 4-byte
 * number) is left as it is. zero: put the saved setting back, or delete
 * the value if there was none, but only if a disable call wrote it;
 * otherwise change nothing and say so.
 * COM must be initialised as a single-threaded apartment on this thread.
 * Returns 1 on success, also when the system is too old to have the policy
 * (then nothing is touched and nothing logged) and when there is nothing
 * to put back; 0 after logging why not, a failed Save included.
 * Every object and key it takes is released before it returns. */
int set_restore_point_policy(int disable);

#endif
