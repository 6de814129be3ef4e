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
 * place, and nothing is taken from the heap; a line whose text cannot be
 * converted goes out as "<Garbled data>". The frames of one block are gathered for
 * the pipe (batch_frame) and all sent before it returns: on a byte pipe in
 * as few writes as the batch bound allows, on a message pipe one frame per
 * write.
 */
#include "syslog/chunk_forwarder.h"

#include "core/pipe_channel.h"
#include "syslog/line_end.h"

#include <windows.h>
#include <string.h>

/* Type byte, the 14 characters, NUL: sent in place of a line we cannot convert. */
static const char k_garbled_frame[16] = "\x01<Garbled data>";

static const char* const STOP_LINE = "<ins>";

/* The frames of the block being forwarded; only the reader forwards. */
static frame_batch g_block_frames;

/* One line's frame is put together here, not on the heap: the reader
 * forwards every line of a busy log, and a line must not be lost to a
 * heap that is short. Each log byte is at most one UTF-16 unit, and each
 * unit at most three bytes of UTF-8 (a surrogate pair four for two). */
static wchar_t g_wide[SYSLOG_LINE_MAX + 1];
static char g_frame[1 + 3 * SYSLOG_LINE_MAX + sizeof SYSLOG_CUT_MARK];

/* The line's UTF-8 at g_frame + 1, its NUL included; 0 when it cannot be
 * converted. In every ANSI code page bytes below 0x80 are ASCII, and no
 * byte of a double-byte character is below 0x80 unless a lead byte of
 * 0x80 or more comes before it: a line without such bytes is its own
 * UTF-8, and most setup-log lines are. */
static int line_in_utf8(const char* line, int ascii)
{
    int units;

    if (ascii) {
        const size_t length = strlen(line);
        memcpy(g_frame + 1, line, length + 1);
        return (int)length + 1;
    }
    units = MultiByteToWideChar(CP_ACP, 0, line, -1, g_wide, (int)(sizeof g_wide / sizeof g_wide[0]));
    if (units <= 1)
        return 0;
    return WideCharToMultiByte(CP_UTF8, 0, g_wide, units, g_frame + 1, (int)(sizeof g_frame - sizeof SYSLOG_CUT_MARK),
                               NULL, NULL);
}

/* Gathers one zero-terminated line as MSG_SYSLOG, SYSLOG_CUT_MARK after
 * its text when cut; an empty line, or one that cannot be converted, goes
 * out as k_garbled_frame. The outcome of the write is not looked at, the
 * line counts as sent. */
static void forward_line(const char* line, int ascii, int cut)
{
    const int bytes = line_in_utf8(line, ascii); /* 1 for an empty line */

    if (bytes <= 1) {
        batch_frame(&g_block_frames, k_garbled_frame, sizeof k_garbled_frame);
        return;
    }
    g_frame[0] = (char)MSG_SYSLOG;
    if (cut) /* over the text's NUL, with a NUL of its own */
        memcpy(g_frame + bytes, SYSLOG_CUT_MARK, sizeof SYSLOG_CUT_MARK);
    batch_frame(&g_block_frames, g_frame, (DWORD)bytes + 1 + (cut ? sizeof SYSLOG_CUT_MARK - 1 : 0));
}

uint32_t forward_syslog_chunk(char* block, uint32_t length, int* at_stop_line)
{
    uint32_t consumed = 0;
    uint32_t i = 0;
    unsigned char high = 0; /* the bytes of the line so far, or-ed */
    int cut;

    if (at_stop_line != NULL)
        *at_stop_line = 0;
    if (block == NULL || length == 0)
        return 0;
    while (i < length) {
        if (!is_line_end(block[i])) {
            high |= (unsigned char)block[i++];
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
        forward_line(block + consumed, high < 0x80, cut);
        consumed = i;
        high = 0;
    }
    send_batch(&g_block_frames);
    return consumed;
}
