/*
 * Restore-point policy guard: for the time of a run the local machine
 * policy "DisableSystemRestore" is set to 1, so that installing the driver
 * creates no system restore point, and afterwards exactly what was there
 * before is put back (the old number, or no value at all). Main makes one
 * disable call before the installation and, only if it made that one, one
 * restore call in its exit sequence. Both report through send_log.
 * What the disable call saved is also recorded under the installer's own
 * key in HKLM until it is put back, so that a run killed in between does
 * not cost the administrator's setting: the next run puts it back first.
 */
#ifndef TAVRIN_SYSTEM_RESTORE_POINT_H
#define TAVRIN_SYSTEM_RESTORE_POINT_H

#include <windows.h>

const DWORD NO_SAVED_VALUE = 0xFFFFFFFF;

/* What the disable call found, carried to the restore call. The number is
 * NO_SAVED_VALUE at process start; g_saved_disable_restore_known is non-zero
 * only when the number is the stored value, so that a stored 0xFFFFFFFF is
 * put back rather than taken for "absent". g_disable_wrote_value is
 * non-zero once a disable call has recorded what it saved and goes on to
 * write 1 (or once an earlier run's record was taken over): only then has
 * this run anything to put back. Only the two calls below change them
 * (tests reset them between cases). */
extern DWORD g_saved_disable_restore;
extern int g_saved_disable_restore_known;
extern int g_disable_wrote_value;

/* disable non-zero: save the current setting (first time only) and set 1;
 * a value that cannot be saved faithfully (a read error, not a 4-byte
 * number) is left as it is, and so is a value whose saved form cannot be
 * recorded for a later run. zero: put the saved setting back, or delete
 * the value if there was none, but only if a disable call wrote it;
 * otherwise change nothing and say so; once it is back in force, remove
 * the record.
 * COM must be initialised as a single-threaded apartment on this thread.
 * Returns 1 on success, also when the system is too old to have the policy
 * (then nothing is touched and nothing logged) and when there is nothing
 * to put back; 0 after logging why not, a failed Save included.
 * Every object and key it takes is released before it returns. */
int set_restore_point_policy(int disable);

/* At the start of a run, with no other installer running: a record left
 * by an earlier run that did not put its setting back is put back now,
 * with one line saying so, and removed. A record that is neither a
 * REG_DWORD nor the REG_SZ "absent" cannot be understood: one line says
 * so, and restore points are put back on (the value deleted, as Windows
 * has it by default). If it cannot be put back now, the one line says so,
 * and the record becomes this run's own saved setting: the run's restore
 * call puts it back, or it stays for the next run. No record: nothing is
 * touched and nothing logged. Same preconditions as
 * set_restore_point_policy. */
void put_back_unfinished_run(void);

#endif
