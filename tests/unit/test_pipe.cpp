/*
 * Connects both ends of a named pipe inside one process, so a test can inspect what g_pipe sent or
 * queue an answer for it; open_test_pipe must succeed before the other pipe helpers are used.
 */
#include "test_pipe.h"

#include <stdio.h>

bool open_test_pipe(test_pipe* pipe)
{
    // Together with the process id, keeps names distinct across repeated opens and parallel test
    // programs.
    static LONG serial = 0;
    char name[128];
    snprintf(name, sizeof name, "\\\\.\\pipe\\tavrin-unit-%lu-%ld", GetCurrentProcessId(),
             InterlockedIncrement(&serial));
    const DWORD type = pipe->message_mode ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                          : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    pipe->server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, type | PIPE_WAIT, 1, pipe->buffer_size, pipe->buffer_size, 0,
                                    NULL);
    if (pipe->server == INVALID_HANDLE_VALUE)
        return false;
    g_pipe = CreateFileA(name, pipe->client_access, 0, NULL, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, NULL);
    return g_pipe != INVALID_HANDLE_VALUE;
}

void close_test_pipe(test_pipe* pipe)
{
    close_pipe();
    if (pipe->server != INVALID_HANDLE_VALUE)
        CloseHandle(pipe->server);
    pipe->server = INVALID_HANDLE_VALUE;
}

std::string read_waiting(const test_pipe& pipe)
{
    std::string bytes;
    DWORD available = 0;
    // The server handle blocks, so peek first and read only what has arrived. In message mode a
    // read stops at the message end: with 3 and 5 bytes queued, available is 8 but got is 3, and
    // the next pass takes 5.
    while (PeekNamedPipe(pipe.server, NULL, 0, NULL, &available, NULL) && available > 0) {
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!ReadFile(pipe.server, &chunk[0], available, &got, NULL))
            break;
        bytes.append(chunk.data(), got);
    }
    return bytes;
}

void write_from_parent(const test_pipe& pipe, const std::string& bytes)
{
    DWORD written;
    WriteFile(pipe.server, bytes.data(), (DWORD)bytes.size(), &written, NULL);
}

std::string hex_bytes(const std::string& bytes)
{
    std::string out;
    // Two hex digits, a space and the terminator.
    char cell[4];
    for (unsigned char c : bytes) {
        snprintf(cell, sizeof cell, "%02X ", c);
        out += cell;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}
