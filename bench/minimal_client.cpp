/*
 * The baseline of the run-overhead benchmark: the least a pipe client of
 * the installer's kind can do. It connects as the installer does, makes
 * the same three requests (read started first, request byte, answer
 * awaited) and exits.
 */
#include <tavrin/protocol.h>

#include <windows.h>

int main()
{
    HANDLE pipe = CreateFileA(TAVRIN_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    for (unsigned char request = TAVRIN_REQ_DEVICE_ID; request <= TAVRIN_REQ_USER_SID; request++) {
        char reply[TAVRIN_REPLY_SIZE];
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
            if (WaitForSingleObject(ov.hEvent, TAVRIN_REQUEST_TIMEOUT_MS) != WAIT_OBJECT_0)
                CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &got, TRUE);
        }
        CloseHandle(ov.hEvent);
    }
    CloseHandle(pipe);
    return 0;
}
