/*
 * The conversation with a connected installer: read its stream as it
 * arrives, decode the frames, write the reply to each request at once, and
 * hand every frame on. It ends when the installer closes its end, when the
 * stream breaks the protocol, or at the deadline. Shared by the parent
 * library and the scripted test session.
 */
#ifndef TAVRIN_PARENT_CONVERSATION_H
#define TAVRIN_PARENT_CONVERSATION_H

#include "frame_decoder.h"

#include <windows.h>
#include <functional>
#include <string>

namespace tavrin {

enum conversation_end {
    CONVERSATION_CLOSED = 0,   /* the installer closed its end between frames */
    CONVERSATION_TIME_LIMIT,
    CONVERSATION_UNKNOWN_TYPE,
    CONVERSATION_LOG_TOO_LONG,
    CONVERSATION_MID_FRAME,    /* closed inside a frame */
    CONVERSATION_READ_FAILED,
    CONVERSATION_LEFT,         /* next_read said to stop: the installer goes on */
    CONVERSATION_SYSLOG_TOO_LONG,
    /* Set by the library's reader, not by converse: more of the frames that
     * are never dropped waiting for the callbacks than any installer sends. */
    CONVERSATION_OWN_MESSAGES_OVER,
};

struct conversation_hooks {
    /* The bytes to write, in one write, for a request byte; false: write
     * nothing. Called as soon as the request is decoded. */
    std::function<bool(uint8_t request, std::string* reply)> reply;
    /* Every frame in order, with its arrival time, after the replies of the
     * read that completed it went out. */
    std::function<void(const frame&)> on_frame;
    /* Instead of on_frame: the frames of one read at once, which the hook
     * may move from. */
    std::function<void(std::vector<frame>* frames)> on_frames;
    /* Before every read after the first: false ends the conversation
     * there. It may take its time: meanwhile nothing is read, and the
     * installer's writes wait once the pipe is full. */
    std::function<bool()> next_read;
    /* A manual-reset event another thread may set to end the conversation
     * at once, a pending read included; NULL: none. */
    HANDLE stop_event = NULL;
};

struct conversation_report {
    double close_ms = -1;   /* when the installer closed the pipe, or -1 */
    DWORD read_error = 0;   /* for CONVERSATION_READ_FAILED */
    uint8_t bad_type = 0;   /* for CONVERSATION_UNKNOWN_TYPE */
};

/* Talks to the installer on pipe (overlapped, connected) until one of the
 * ends above; deadline is in now_ms() time. It is read again before every
 * wait, so a hook may move it (as the library does once the result is in). */
conversation_end converse(HANDLE pipe, const double& deadline, const conversation_hooks& hooks,
                          conversation_report* report);

/* A phrase for people: "the installer sent an unknown message type". */
const char* conversation_problem(conversation_end end);

/* Writes all bytes in one write on an overlapped handle and waits for it. */
bool write_whole(HANDLE pipe, const std::string& bytes);

/* Milliseconds since an arbitrary start, for frame times and deadlines. */
double now_ms();

/* Milliseconds left until deadline, 0 when it has passed. */
DWORD ms_until(double deadline);

} // namespace tavrin

#endif
