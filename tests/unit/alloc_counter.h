/*
 * Counts the C heap's blocks for leak checks. The unit test exe is linked
 * with malloc, calloc, realloc and free wrapped (-Wl,--wrap=...), so every
 * block the code under test takes from msvcrt, and every release, passes
 * through here; the installer itself is linked without it. While a count
 * is armed, blocks taken on any thread are tracked until they are freed,
 * and one chosen allocation can be made to fail, to walk a procedure's
 * failure paths. Keep the test's own allocations out of the armed window,
 * or count only the threads it starts.
 */
#ifndef TAVRIN_TESTS_ALLOC_COUNTER_H
#define TAVRIN_TESTS_ALLOC_COUNTER_H

#include <stddef.h>

enum alloc_scope {
    ALLOC_ALL_THREADS,
    ALLOC_OTHER_THREADS, /* not the caller's: a thread it starts, such as the reader */
};

/* Starts counting from zero. With fail_at > 0, the fail_at-th allocation
 * of the window returns NULL (and is counted as taken, not as live). */
void alloc_count_start(int fail_at = 0, alloc_scope scope = ALLOC_ALL_THREADS);

/* Makes the hold_at-th allocation of the window wait before it is made:
 * it sets the event reached, then waits (60 s at most) for the event
 * release, both the test's own (HANDLE). The test then knows where the
 * thread under test is. Call after alloc_count_start, which clears it. */
void alloc_count_hold(int hold_at, void* reached, void* release);

/* Stops counting; blocks still tracked stay tracked until they are freed. */
void alloc_count_stop(void);

/* Allocations attempted since the start, the failed one included. */
int alloc_count_taken(void);

/* Blocks taken since the start that have not been freed yet. */
int alloc_count_live(void);

/* Bytes asked for by the allocations since the start. */
size_t alloc_count_bytes(void);

#endif
