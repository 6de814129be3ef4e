/*
 * The baseline of the run-overhead benchmark: the least a pipe client of
 * the installer's kind can do. It connects as the installer does, makes
 * the same three requests (read started first, request byte, answer
 * awaited) and exits.
 */
#include <windows.h>

int main()
{
    HANDLE pipe = CreateFileA("\\\\.\\pipe\\tavrin-installer", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    for (unsigned char request = 2; request <= 4; request++) {
        char reply[512];
        OVERLAPPED ov;
        DWORD got = 0;
        ZeroMemory(&ov, sizeof ov);
        ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (!ReadFile(pipe, reply, sizeof reply, NULL, &ov) && GetLastError() == ERROR_IO_PENDING) {
            OVERLAPPED wov;
            DWORD written;
            ZeroMemory(&wov, sizeof wov);
            wov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
            if (!WriteFile(pipe, &request, 1, NULL, &wov) && GetLastError() == ERROR_IO_PENDING)
                GetOverlappedResult(pipe, &wov, &written, TRUE);
            CloseHandle(wov.hEvent);
            if (WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0)
                CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &got, TRUE);
        }
        CloseHandle(ov.hEvent);
    }
    CloseHandle(pipe);
    return 0;
}
