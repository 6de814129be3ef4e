#include "handle_count.h"

#include <windows.h>

namespace {

/* Handle values are multiples of 4. Wine gives each new handle the lowest
 * free value, so the open ones stay packed below the most the process ever
 * held at once; past the last open one, this many free values in a row
 * mean there is none further up. The tests hold a few hundred at most. */
const ULONG_PTR HANDLE_STEP = 4;
const ULONG_PTR FREE_RUN_AFTER_LAST = 1024;

/* One walk takes tens of milliseconds, long enough for another thread of
 * the test (a reader's pass) to hold a handle for a moment: the least of a
 * few walks is what stays open. */
const int WALKS = 3;

long count_open_handles(void)
{
    long count = 0;
    ULONG_PTR free_run = 0;
    for (ULONG_PTR value = HANDLE_STEP; free_run < FREE_RUN_AFTER_LAST; value += HANDLE_STEP) {
        DWORD flags = 0;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            count++;
            free_run = 0;
        } else {
            free_run++;
        }
    }
    return count;
}

} // namespace

long process_handle_count(void)
{
    long least = count_open_handles();
    for (int walk = 1; walk < WALKS; walk++) {
        long count = count_open_handles();
        if (count < least)
            least = count;
    }
    return least;
}
