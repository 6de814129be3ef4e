/*
 * Linked into each test program: at start-up it writes the program's
 * Windows process id into the file TAVRIN_TEST_PID_FILE names (set by
 * scripts/wine-test-run), so that a run that runs out of time can have
 * winedbg print the back traces of this process and of those it started.
 * Without the variable it does nothing. No heap: the unit tests count
 * every block.
 */
#include <windows.h>
#include <stdio.h>

namespace {

struct windows_pid_note {
    windows_pid_note()
    {
        char path[MAX_PATH];
        char text[16];
        DWORD length = GetEnvironmentVariableA("TAVRIN_TEST_PID_FILE", path, sizeof path);
        if (length == 0 || length >= sizeof path)
            return;
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return;
        int size = snprintf(text, sizeof text, "%lu\n", GetCurrentProcessId());
        DWORD written = 0;
        WriteFile(file, text, (DWORD)size, &written, NULL);
        CloseHandle(file);
    }
};

const windows_pid_note g_note;

} // namespace
