/*
 * CreateProcessW for the tests' own starts of the programs they drive.
 * Wine 8.0 fails about one start in 5,000 with ERROR_INTERNAL_ERROR (1359)
 * before the child has run anything, when the child's loader heap lands on
 * the page Wine maps at a fixed address (docs/wine-notes.md). The scripts
 * run Wine without address randomization, which keeps that from happening;
 * for a machine that refuses it, such a start is tried again a few times,
 * and each retry is said on stderr, so a platform hiccup does not pass for
 * a fault of the program under test. Any other failure is returned at
 * once, with GetLastError() as it was.
 */
#ifndef TAVRIN_TESTS_PROCESS_START_H
#define TAVRIN_TESTS_PROCESS_START_H

#include <windows.h>

namespace tavrin {

BOOL start_test_process(const wchar_t* application, wchar_t* command, BOOL inherit_handles, DWORD flags,
                        void* environment, const wchar_t* folder, STARTUPINFOW* startup,
                        PROCESS_INFORMATION* process);

} // namespace tavrin

#endif
