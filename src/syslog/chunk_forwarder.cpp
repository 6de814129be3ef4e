/*
 * Chunk forwarder: one block of new setup-log bytes in, one MSG_SYSLOG per
 * complete line out, in order. A line is only sent once its line end (a run
 * of CR and LF bytes) is in the block, so a line still being written is
 * never sent in pieces: the count returned stops after the last line end
 * used, and the reader reads the rest again. A line "<ins>" ends the
 * forwarding there. A line longer than SYSLOG_LINE_MAX bytes goes out as
 * its first SYSLOG_LINE_MAX bytes and SYSLOG_CUT_MARK: one frame of a
 * line without bound could outlast the parent's patience with a write, and
 * its conversion would take several times its size. The block is cut in
 * place; a line whose text cannot be converted goes out as "<Garbled
 * data>", which needs no heap. The frames of one block are gathered for
 * the pipe (batch_frame) and all sent before it returns: on a byte pipe in
 * as few writes as the batch bound allows, on a message pipe one frame per
 * write.
 */
#include "syslog/chunk_forwarder.h"

#include "core/pipe_channel.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

/* Type byte, the 14 characters, NUL: sent in place of a line we cannot convert. */
static const char k_garbled_frame[16] = "\x01<Garbled data>";

static const char* const STOP_LINE = "<ins>";

/* The frames of the block being forwarded; only the reader forwards. */
static frame_batch g_block_frames;

static int is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

/* Sends one zero-terminated line as MSG_SYSLOG, SYSLOG_CUT_MARK after its
 * text when cut; the outcome of the write is not looked at, the line
 * counts as sent. */
static void forward_line(const char* line, int cut)
{
    const DWORD mark = cut ? sizeof SYSLOG_CUT_MARK - 1 : 0;
    const char* frame = k_garbled_frame;
    DWORD frame_length = sizeof k_garbled_frame;
    wchar_t* wide = NULL;
    char* message = NULL;
    int units, bytes;

    units = MultiByteToWideChar(CP_ACP, 0, line, -1, NULL, 0);
    if (units <= 1)
        goto send; /* empty line, or not convertible */
    wide = (wchar_t*)malloc((size_t)units * sizeof(wchar_t));
    if (wide == NULL || MultiByteToWideChar(CP_ACP, 0, line, -1, wide, units) != units)
        goto send;
    bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    if (bytes <= 1)
        goto send;
    message = (char*)malloc((size_t)bytes + 1 + mark);
    if (message == NULL || WideCharToMultiByte(CP_UTF8, 0, wide, -1, message + 1, bytes, NULL, NULL) != bytes)
        goto send;
    message[0] = (char)MSG_SYSLOG;
    if (cut) /* over the text's NUL, with a NUL of its own */
        memcpy(message + bytes, SYSLOG_CUT_MARK, sizeof SYSLOG_CUT_MARK);
    frame = message;
    frame_length = (DWORD)bytes + 1 + mark;

send:
    free(wide);
    batch_frame(&g_block_frames, frame, frame_length);
    free(message);
}

uint32_t forward_syslog_chunk(char* block, uint32_t length, int* at_stop_line)
{
    uint32_t consumed = 0;
    uint32_t i = 0;
    int cut;

    if (at_stop_line != NULL)
        *at_stop_line = 0;
    if (block == NULL || length == 0)
        return 0;
    while (i < length) {
        if (!is_line_end(block[i])) {
            i++;
            continue;
        }
        cut = i - consumed > SYSLOG_LINE_MAX;
        /* The zero byte at block[length] ends this run at the latest. */
        while (is_line_end(block[i]))
            block[i++] = '\0';
        if (cut)
            block[consumed + SYSLOG_LINE_MAX] = '\0';
        if (strcmp(block + consumed, STOP_LINE) == 0) {
            if (at_stop_line != NULL)
                *at_stop_line = 1;
            break;
        }
        forward_line(block + consumed, cut);
        consumed = i;
    }
    send_batch(&g_block_frames);
    return consumed;
}
