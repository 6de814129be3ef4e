/*
 * The wrapped heap functions behind alloc_counter.h. The tracked blocks
 * sit in a fixed table (the counter must not allocate itself); a lock
 * keeps the reader thread's blocks and the test's view consistent.
 */
#include "alloc_counter.h"

#include <windows.h>

extern "C" {
// With the linker's --wrap option, calls to malloc reach __wrap_malloc, while __real_malloc names
// the original; the other three work alike.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* block, size_t size);
void __wrap_free(void* block);
}

// Limits the blocks live at one time, not the total taken.
static const int TRACKED_MAX = 4096;

static SRWLOCK g_lock = SRWLOCK_INIT;
// Read without the lock in counting_here, so it is changed with interlocked calls.
static volatile LONG g_armed = 0;
// Counts failed allocations too; g_fail_at and g_hold_at are compared with this number, so both
// count from 1 and 0 turns them off.
static int g_taken = 0;
static size_t g_bytes = 0;
static int g_fail_at = 0;
// Always the number of slots in g_tracked that are not NULL.
static int g_live = 0;
static DWORD g_skipped_thread = 0; /* 0: every thread counts */
static int g_hold_at = 0;
static HANDLE g_hold_reached = NULL;
static HANDLE g_hold_release = NULL;
static void* g_tracked[TRACKED_MAX];

/* Under the lock: counts one allocation; true when it is the one to fail. */
static bool take_one(size_t bytes)
{
    g_taken++;
    g_bytes += bytes;
    return g_fail_at > 0 && g_taken == g_fail_at;
}

// The caller holds the lock. Takes the first free slot.
static void track(void* block)
{
    if (block == NULL)
        return;
    for (void*& slot : g_tracked) {
        if (slot == NULL) {
            slot = block;
            g_live++;
            return;
        }
    }
    /* A full table could not tell a leak from a release. */
    FatalAppExitA(0, "alloc_counter: too many live blocks");
}

// The caller holds the lock. False means the block was not taken while counting; with nothing live
// the table is not searched at all.
static bool untrack(void* block)
{
    if (block == NULL || g_live == 0)
        return false;
    for (void*& slot : g_tracked) {
        if (slot == block) {
            slot = NULL;
            g_live--;
            return true;
        }
    }
    return false;
}

static bool counting_here(void)
{
    return g_armed != 0 && (g_skipped_thread == 0 || g_skipped_thread != GetCurrentThreadId());
}

// Numbers the allocation under the lock, then waits and allocates outside it, so a held thread
// does not stop the others. A failing allocation returns NULL without reaching the real function.
template <typename Allocate> static void* counted(size_t bytes, Allocate allocate)
{
    if (!counting_here())
        return allocate();
    AcquireSRWLockExclusive(&g_lock);
    const bool fails = take_one(bytes);
    const bool holds = g_hold_at > 0 && g_taken == g_hold_at;
    const HANDLE reached = g_hold_reached, release = g_hold_release;
    ReleaseSRWLockExclusive(&g_lock);
    if (holds) {
        SetEvent(reached);
        // Gives up after 60 seconds, so a test that never sets the release event cannot hang for
        // good.
        WaitForSingleObject(release, 60000);
    }
    void* block = NULL;
    if (!fails) {
        block = allocate();
        AcquireSRWLockExclusive(&g_lock);
        track(block);
        ReleaseSRWLockExclusive(&g_lock);
    }
    return block;
}

void* __wrap_malloc(size_t size)
{
    return counted(size, [=] { return __real_malloc(size); });
}

void* __wrap_calloc(size_t count, size_t size)
{
    // The product is used for the byte count only; the real calloc gets both factors.
    return counted(count * size, [=] { return __real_calloc(count, size); });
}

void* __wrap_realloc(void* block, size_t size)
{
    // The lock covers the real call as well: otherwise another thread could be given the old
    // address and track it before it is untracked here. A realloc is numbered like the others but
    // does not hold.
    AcquireSRWLockExclusive(&g_lock);
    void* moved = NULL;
    const bool counting = counting_here();
    if (!counting || !take_one(size)) {
        moved = __real_realloc(block, size);
        /* NULL with a size left the block as it was; otherwise it is gone */
        if (moved != NULL || size == 0) {
            const bool was_tracked = untrack(block);
            // A tracked block stays tracked when it moves, even after counting has stopped.
            if (moved != NULL && (was_tracked || counting))
                track(moved);
        }
    }
    ReleaseSRWLockExclusive(&g_lock);
    return moved;
}

void __wrap_free(void* block)
{
    // Untracked before it is freed, since afterwards another thread could receive and track the
    // same address.
    AcquireSRWLockExclusive(&g_lock);
    untrack(block);
    ReleaseSRWLockExclusive(&g_lock);
    __real_free(block);
}

// Starts afresh: earlier blocks are forgotten, and freeing them later changes nothing. With
// fail_at 3 the third allocation fails and the fourth succeeds again.
void alloc_count_start(int fail_at, alloc_scope scope)
{
    AcquireSRWLockExclusive(&g_lock);
    for (void*& slot : g_tracked)
        slot = NULL;
    g_live = 0;
    g_taken = 0;
    g_bytes = 0;
    g_fail_at = fail_at;
    g_skipped_thread = scope == ALLOC_OTHER_THREADS ? GetCurrentThreadId() : 0;
    // Clears the hold, so alloc_count_hold has to be called after this.
    g_hold_at = 0;
    InterlockedExchange(&g_armed, 1);
    ReleaseSRWLockExclusive(&g_lock);
}

void alloc_count_hold(int hold_at, void* reached, void* release)
{
    AcquireSRWLockExclusive(&g_lock);
    g_hold_at = hold_at;
    g_hold_reached = (HANDLE)reached;
    g_hold_release = (HANDLE)release;
    ReleaseSRWLockExclusive(&g_lock);
}

// Only new allocations stop counting. The table stays, so later frees still lower the live count.
void alloc_count_stop(void)
{
    InterlockedExchange(&g_armed, 0);
}

int alloc_count_taken(void)
{
    AcquireSRWLockExclusive(&g_lock);
    const int taken = g_taken;
    ReleaseSRWLockExclusive(&g_lock);
    return taken;
}

int alloc_count_live(void)
{
    AcquireSRWLockExclusive(&g_lock);
    const int live = g_live;
    ReleaseSRWLockExclusive(&g_lock);
    return live;
}

// The sum of sizes asked for, never lowered by a free: malloc of 100 and realloc to 150 make 250.
size_t alloc_count_bytes(void)
{
    AcquireSRWLockExclusive(&g_lock);
    const size_t bytes = g_bytes;
    ReleaseSRWLockExclusive(&g_lock);
    return bytes;
}
