/*
 * The test program's own operator new and delete: while armed, they count
 * every allocation of every thread and can make a chosen one throw
 * std::bad_alloc (or return NULL for the nothrow forms), so a test can
 * fail each allocation of a run in turn. The library under test is linked
 * statically into this program, so its allocations come here too; the
 * shipped library has no such thing.
 */
#ifndef TAVRIN_TESTS_FAILING_NEW_H
#define TAVRIN_TESTS_FAILING_NEW_H

/* Starts counting from zero; with fail_at > 0 the fail_at-th allocation
 * fails. */
void failing_new_arm(long fail_at);

/* Stops counting and failing; returns the allocations counted, the
 * failed one included. */
long failing_new_disarm();

/* Whether the armed allocation has failed yet. */
bool failing_new_fired();

#endif
