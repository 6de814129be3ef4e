/*
 * The parent library's C++ face: what a run is given (the options with the
 * caller's callbacks) and what it gives back (the outcome and its problem).
 * run_installation() in installation.h takes them; the run's steps use
 * them too, so this header includes nothing of the run.
 */
#ifndef TAVRIN_PARENT_INSTALL_TYPES_H
#define TAVRIN_PARENT_INSTALL_TYPES_H

#include "package/check/package_check.h"

#include <windows.h>
#include <stdint.h>
#include <functional>
#include <string>

namespace tavrin {

enum elevation {
    ELEVATE_IF_NEEDED, /* "runas" when the caller is not elevated, else directly */
    ELEVATE_NEVER,     /* always directly: the caller vouches for the rights */
    ELEVATE_ALWAYS,    /* always "runas" */
};

/* Every callback is optional. Texts are UTF-8 as the installer sent them. */
struct install_callbacks {
    /* Once every check has passed and the pipe exists, right before the
     * installer is started; runas: Windows may ask the user for consent. */
    std::function<void(bool runas)> on_starting;
    std::function<void(const std::string& text)> on_log;       /* MSG_LOG */
    std::function<void(const std::string& text)> on_setup_log; /* MSG_SYSLOG */
    /* A request byte (0x02 to 0x04) and the text it was answered with. */
    std::function<void(uint8_t request, const std::string& reply)> on_request;
    /* MSG_BUSY_BEGIN may come twice before one MSG_BUSY_END (staging
     * without a hardware id): treat it as "busy", not as a nesting level. */
    std::function<void()> on_busy_begin;
    std::function<void()> on_busy_end;
    std::function<void()> on_work_done;
    /* MSG_RESULT as it arrives; the outcome still decides (log lines and
     * the closing of the pipe follow it). */
    std::function<void(int code)> on_result;
    /* A finding of the package check (error, warning or information),
     * before the start. */
    std::function<void(const package_finding& finding)> on_check;
};

struct install_options {
    std::wstring inf_path;  /* the INF; its folder is the package folder */
    std::wstring installer; /* tavrin-installer.exe; "": beside the library's module */
    std::string device_id;  /* the answers, UTF-8, at most 511 bytes each; */
    std::string hardware_id; /* "" means "no value" (no hardware id: the */
    std::string user_sid;   /* INF is staged in the driver store) */
    elevation elevate = ELEVATE_IF_NEEDED;
    /* From the call until the result arrives. The installer's closing
     * steps after it (the restore-point policy put back, a pause for late
     * log lines) count against closing_limit_ms instead. */
    DWORD time_limit_ms = 10 * 60 * 1000;
    DWORD closing_limit_ms = 30 * 1000; /* from the result to the installer's end */
    bool check = true;      /* false: the package check's errors do not stop the run */
    bool warnings_are_errors = false; /* a warning of the check stops the run as an error does */
    /* The Windows version the package must serve ("10.0.19045"): "" for
     * the running Windows (none under Wine), "none" for no such rule. */
    std::string target_windows;
    /* The window that owns Windows' consent prompt for a "runas" start,
     * so that it opens in front of the application rather than behind it;
     * NULL: none. Not used for a direct start. */
    HWND owner_window = NULL;
    install_callbacks callbacks;
    /* A manual-reset event of the caller's that any thread may set (SetEvent)
     * to cancel the run; NULL: none. The library only waits on it: it never
     * sets, resets or closes it. Before the installer has connected, a cancel
     * ends the installer (it has changed nothing yet) and waits for it; after
     * that, the library stops reading and the installer finishes on its own.
     * Either way the run ends with INSTALL_CANCELLED, but once the result has
     * been handed on (to on_result, where it is set) it stands: the problem
     * stays INSTALL_OK, with a warning. A callback in progress is not cut
     * short: the cancel is seen when it returns, and no callback follows,
     * not even for messages already read. */
    HANDLE cancel_event = NULL;
    /* Not empty: instead of installing, remove the driver package that
     * this names, one that tavrin-installer installed: its published INF
     * name ("oem3.inf"), its original INF name or its hardware id (UTF-8,
     * at most 511 bytes). inf_path, the answers and the package check are
     * not used then; the installer starts in its own folder. */
    std::string remove_name;
    bool keep_devices = false; /* with remove_name: the devices keep the driver they run */
    /* Before installing, the installer trusts the package's own signer
     * (the catalog's one signer, the package's self-signed code-signing
     * .cer) in the machine's Root and TrustedPublisher stores, recorded
     * with the package so that its removal takes it out again. */
    bool trust_signer = false;
};

enum install_problem {
    INSTALL_OK = 0,        /* a result arrived, the pipe closed, the process ended */
    INSTALL_BAD_OPTIONS,   /* refused before anything was started */
    INSTALL_PIPE_TAKEN,    /* another run or process holds the pipe name; nothing started */
    INSTALL_PIPE_FAILED,   /* the pipe could not be created; nothing started */
    INSTALL_START_FAILED,  /* the installer could not be started, or consent was refused */
    INSTALL_NOT_CONNECTED, /* it ended without connecting */
    INSTALL_STRANGER,      /* another process connected to the pipe first */
    INSTALL_BROKEN_STREAM, /* unknown type, overlong or cut frame, no result, read failure */
    INSTALL_TIME_LIMIT,    /* no result in time; it is ended if it had not connected, else left to finish */
    INSTALL_FOLDER_REFUSED, /* the package folder cannot be the installer's working folder */
    INSTALL_PACKAGE_REFUSED, /* the package check found an error; nothing started */
    INSTALL_INTERNAL,      /* the library itself failed (memory) */
    INSTALL_CANCELLED,     /* the cancel event was set before the result */
};

struct install_outcome {
    install_problem problem = INSTALL_OK;
    std::string error;          /* one line for people; "" for INSTALL_OK */
    int result_code = 0;        /* valid for INSTALL_OK only */
    const char* result_name = "";    /* "RC_SUCCESS"; "" for a code outside the table */
    const char* result_meaning = "";
    bool exited = false;        /* the process ended within the limit */
    DWORD exit_code = 0;        /* its exit code, when exited */
    DWORD process_id = 0;       /* 0 when nothing was started */
    bool elevated_start = false; /* started with "runas" */
    size_t dropped_lines = 0;   /* setup-log lines over the queue's limit */
    int check_errors = 0;       /* findings of the package check */
    int check_warnings = 0;
    /* For INSTALL_OK: what went wrong after the result, which still stands
     * (the installer did not end within closing_limit_ms, or the run was
     * cancelled after it); "" if nothing. */
    std::string warning;
    size_t held_bytes_peak = 0; /* the most the message queue held at once */
};

/* True when this process runs with an elevated (administrator) token. */
bool running_elevated();

/* A short stable name for a problem ("pipe-taken"), for machine output. */
const char* install_problem_name(install_problem problem);

} // namespace tavrin

#endif
