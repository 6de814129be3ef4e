/*
 * How many handles this process holds, for tests that a loop leaks none.
 * GetProcessHandleCount always gives 0 under Wine. The system's handle list
 * (NtQuerySystemInformation, extended handle information) is real there,
 * but Wine's server can crash walking it while any process of the prefix
 * is starting (docs/wine-notes.md); so the count asks about this process's
 * own handle values one by one, which touches no other process.
 */
#ifndef TAVRIN_TESTS_HANDLE_COUNT_H
#define TAVRIN_TESTS_HANDLE_COUNT_H

/* The number of handles open in this process. */
long process_handle_count(void);

#endif
