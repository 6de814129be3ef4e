/*
 * A real pipe for unit tests: the test holds the server end and the code
 * under test writes through g_pipe, connected to it as the installer is to
 * its parent (overlapped client handle).
 */
#ifndef TAVRIN_TESTS_TEST_PIPE_H
#define TAVRIN_TESTS_TEST_PIPE_H

#include "core/pipe_channel.h"

#include <string>

struct test_pipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    bool message_mode = false;                        /* PIPE_TYPE_MESSAGE server */
    DWORD client_access = GENERIC_READ | GENERIC_WRITE; /* g_pipe's access */
    DWORD buffer_size = 1 << 20;                      /* what the pipe holds each way */
};

/* Creates a fresh pipe (set the options first) and connects g_pipe to it;
 * false on failure. */
bool open_test_pipe(test_pipe* pipe);

/* Closes g_pipe and the server end. */
void close_test_pipe(test_pipe* pipe);

/* Everything waiting at the server end now, without blocking. */
std::string read_waiting(const test_pipe& pipe);

/* Writes bytes from the server end, as a parent's answer would arrive. */
void write_from_parent(const test_pipe& pipe, const std::string& bytes);

/* The bytes as "00 61 62" for failure messages. */
std::string hex_bytes(const std::string& bytes);

#endif
