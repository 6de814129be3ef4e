/*
 * A scripted parent for the end-to-end tests: creates the server end of the
 * installer's pipe, starts the installer directly in the package folder,
 * answers its three requests from a script (texts, raw bytes, late or no
 * answers), can misbehave on purpose, decodes everything it sends and
 * collects the whole run. Applications use installation.h instead.
 */
#ifndef TAVRIN_PARENT_INSTALLER_SESSION_H
#define TAVRIN_PARENT_INSTALLER_SESSION_H

#include "conversation.h"
#include "frame_decoder.h"
#include "installer_pipe.h"

#include <windows.h>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {

/* What the parent does when a request byte arrives. */
struct answer {
    bool silent = false; /* write nothing: the installer's wait runs out */
    std::string bytes;   /* written as they are, in one write: add the NUL */
    DWORD delay_ms = 0;  /* wait this long before writing */
};

/* An answer holding text and its NUL; "" means "no value". */
answer reply_text(const std::string& text);

/* What a misbehaving parent does after a frame. */
enum parent_move {
    KEEP_READING,
    CLOSE_OUR_END,   /* close our end at once: the installer goes on alone */
    READ_AFTER_EXIT, /* read nothing more, the pipe kept open, until the
                        installer has ended; then read what is left */
};

struct session_options {
    std::wstring installer;            /* path of tavrin-installer.exe */
    std::wstring work_dir;             /* the package folder */
    std::wstring command_tail;         /* after the program name, e.g. L"x.inf" */
    std::vector<std::wstring> env;     /* "NAME=value" entries set or replaced */
    bool create_pipe = true;
    bool message_mode = false;         /* PIPE_TYPE_MESSAGE instead of bytes */
    std::string early_bytes;           /* written right after the connection */
    bool close_after_connect = false;  /* close our end at once */
    answer answers[3];                 /* device id, hardware id, user sid */
    DWORD time_limit_ms = 60000;       /* the whole run */
    std::function<void(const frame&)> on_frame;
    /* After on_frame, with our end of the pipe (it may write to it), until
     * it first returns a move other than KEEP_READING. */
    std::function<parent_move(const frame&, HANDLE pipe)> after_frame;
    /* Right after CLOSE_OUR_END has closed our end: the pipe name is free
     * for another parent while this installer goes on. */
    std::function<void()> on_closed;
    /* Bytes the pipe holds from the installer before its writes wait;
     * 0 for the library's 64 KiB. */
    DWORD installer_buffer_size = 0;
};

struct session_result {
    std::string error;         /* empty when the run was observed cleanly */
    bool connected = false;
    std::vector<frame> frames;
    double close_ms = -1;      /* when the installer closed the pipe */
    std::string console;       /* its standard output */
    DWORD exit_code = 0;
    std::vector<uint8_t> requests_seen;
    size_t peak_working_set = 0; /* bytes, as the ended process reports it */
    double cpu_ms = -1;        /* its user and kernel time, sampled up to its end */
    double lifetime_ms = -1;   /* from its creation to its end */
};

/* The CPU time (user and kernel) a running process has used so far, or -1
 * once it has ended. Under Wine GetProcessTimes of another process gives
 * the caller's own times; the system's process list has the real ones. */
double running_process_cpu_ms(DWORD process_id);

/* Runs one installation as the parent; false with result->error set when
 * the parent could not do its part or the installer broke the protocol. */
bool run_installer_session(const session_options& options, session_result* result);

} // namespace tavrin

#endif
