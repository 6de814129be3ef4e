/*
 * Frame writing: how the installer's frames reach g_pipe. Every write
 * carries whole frames (one frame, or on a byte pipe a batch of them), so
 * the main and the reader thread can share g_pipe without a lock. The
 * connection itself (connect_pipe, close_pipe) and send_log are declared
 * with the wire's names in core/pipe_channel.h, which includes this header.
 */
#ifndef TAVRIN_CORE_FRAME_WRITER_H
#define TAVRIN_CORE_FRAME_WRITER_H

#include <windows.h>
#include <stdint.h>

/* Length of the first length bytes of text without a UTF-8 sequence left
 * incomplete at their end (a lead byte short of its continuation bytes). */
int utf8_whole_length(const char* text, int length);

/* Writes one whole frame with one write; the outcome is ignored by callers.
 * A write that waits WRITE_TIMEOUT_MS is cancelled with every other write
 * pending on the pipe (either thread's), and every later one fails at once
 * until the pipe is connected again. */
BOOL send_frame(const void* frame, DWORD length);

/* The most bytes one write carries where frames are gathered. Writes of
 * 32 KiB carried as many lines per second under Wine as 64 KiB; half of
 * the 64 KiB the library's pipe holds, a batch still fits beside what
 * waits there, so a parent that falls behind is not held back a whole
 * pipe at a time. */
const DWORD FRAME_BATCH_MAX = 32768;

/* Whole frames gathered to go out together in one write. */
struct frame_batch {
    DWORD length;
    char bytes[FRAME_BATCH_MAX];
};

/* 1 when g_pipe is a byte pipe, whose reader sees no write boundaries, so
 * that several frames may share a write; 0 for a message pipe, where every
 * frame stays a message of its own, and when the type cannot be asked. */
int pipe_joins_frames(void);

/* Adds one whole frame to batch. On a pipe that does not join frames it is
 * written at once, alone. Otherwise what batch holds is written first when
 * the frame does not fit behind it, and a frame longer than
 * FRAME_BATCH_MAX goes out alone. Every write is one send_frame, so a
 * batch never interleaves with the other thread's frames and the rule for
 * a write given up holds for it as for a frame. */
void batch_frame(frame_batch* batch, const void* frame, DWORD length);

/* Writes what batch holds, if anything, with one write and empties it. */
void send_batch(frame_batch* batch);

/* Writes the single byte of a fixed one-byte message. */
BOOL send_code(uint8_t type);

/* Sends MSG_RESULT with the code as its signed byte. */
void send_result(int code);

#endif
