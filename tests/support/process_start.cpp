/*
 * The tests' process start, with retries for Wine's passing 1359 only.
 */
#include "process_start.h"

#include <stdio.h>

namespace tavrin {

// Counts all starts, the first included: with four attempts there are at most three pauses, 600 ms
// in all.
static const int START_ATTEMPTS = 4;
static const DWORD RETRY_PAUSE_MS = 200;

BOOL start_test_process(const wchar_t* application, wchar_t* command, BOOL inherit_handles, DWORD flags,
                        void* environment, const wchar_t* folder, STARTUPINFOW* startup,
                        PROCESS_INFORMATION* process)
{
    // The loop has no condition of its own; it ends by success, by another error or by the last
    // attempt.
    for (int attempt = 1;; attempt++) {
        if (CreateProcessW(application, command, NULL, NULL, inherit_handles, flags, environment, folder, startup,
                           process))
            return TRUE;
        DWORD err = GetLastError();
        // On the fourth attempt even ERROR_INTERNAL_ERROR is handed to the caller.
        if (err != ERROR_INTERNAL_ERROR || attempt == START_ATTEMPTS) {
            SetLastError(err);
            return FALSE;
        }
        fprintf(stderr, "start_test_process: CreateProcessW failed with %lu (attempt %d of %d), trying again\n",
                err, attempt, START_ATTEMPTS);
        Sleep(RETRY_PAUSE_MS);
    }
}

} // namespace tavrin
