/*
 * operator new and delete over malloc and free, with a counter that the
 * tests arm. Nothing here allocates.
 */
#include "failing_new.h"

#include <windows.h>

#include <new>
#include <stdlib.h>

// These are changed through interlocked calls because any thread may allocate while a test is
// armed.
static volatile LONG g_armed = 0;
static volatile LONG g_taken = 0;
static volatile LONG g_fail_at = 0;
static volatile LONG g_fired = 0;

/* True when this allocation is the one to fail. */
static bool fail_this_one()
{
    // Allocations made while unarmed are neither counted nor failed.
    if (g_armed == 0)
        return false;
    const LONG n = InterlockedIncrement(&g_taken);
    // Exactly one allocation fails: with fail_at 3, the first two succeed, the third fails and the
    // fourth succeeds again. With 0 they are only counted.
    if (g_fail_at > 0 && n == g_fail_at) {
        InterlockedExchange(&g_fired, 1);
        return true;
    }
    return false;
}

// Arming comes last, so counting starts from cleared values.
void failing_new_arm(long fail_at)
{
    InterlockedExchange(&g_taken, 0);
    InterlockedExchange(&g_fired, 0);
    InterlockedExchange(&g_fail_at, fail_at);
    InterlockedExchange(&g_armed, 1);
}

long failing_new_disarm()
{
    InterlockedExchange(&g_armed, 0);
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    return InterlockedCompareExchange(&g_taken, 0, 0);
}

bool failing_new_fired()
{
    return InterlockedCompareExchange(&g_fired, 0, 0) != 0;
}

static void* allocate(size_t size)
{
    if (fail_this_one())
        return NULL;
    // malloc(0) may return null, which would look like a failure.
    return malloc(size != 0 ? size : 1);
}

void* operator new(size_t size)
{
    void* block = allocate(size);
    if (block == NULL)
        throw std::bad_alloc();
    return block;
}

void* operator new[](size_t size)
{
    // Forwards to the single form, so an array counts once.
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* block) noexcept
{
    free(block);
}

void operator delete[](void* block) noexcept
{
    free(block);
}

void operator delete(void* block, size_t) noexcept
{
    free(block);
}

void operator delete[](void* block, size_t) noexcept
{
    free(block);
}
