/*
 * How many handles this process holds, for tests that a loop leaks none.
 * GetProcessHandleCount always gives 0 under Wine; the system's handle
 * list (NtQuerySystemInformation, extended handle information) is real
 * there, so the count is taken from it: the entries with our process id.
 */
#ifndef TAVRIN_TESTS_HANDLE_COUNT_H
#define TAVRIN_TESTS_HANDLE_COUNT_H

/* The number of handles open in this process, or -1 if it cannot be had. */
long process_handle_count(void);

#endif
