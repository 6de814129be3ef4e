/*
 * tavrin_parent: the parent library's C interface (tavrin_parent.dll with
 * its import library, or the static library with TAVRIN_PARENT_STATIC
 * defined). One call, tavrin_install(), runs a whole installation with
 * tavrin-installer.exe: it checks the package, creates the installer's
 * pipe so that only the installer can open it, starts the installer in the
 * package folder (with administrative rights), answers its three requests,
 * hands every message to the caller's callbacks, waits for it to end, and
 * fills in the outcome.
 *
 * Plain C99 (also C++); no C++ type, exception or heap block crosses it.
 * Every text, in and out, is UTF-8 and NUL-terminated.
 *
 * Threads: a thread of the library's own reads the installer's pipe and
 * answers its requests from the options at once, so the installer never
 * waits for the caller. The callbacks run on the thread that called
 * tavrin_install(), inside the call, one at a time and in the order the
 * messages came, and may take their time. Meanwhile the messages wait in a
 * queue: at most 64 MiB of them (an ordinary run's whole stream is far
 * less); beyond that log and setup-log lines are dropped and counted in
 * dropped_lines, while the markers and the result are always kept. A text
 * given to a callback is valid until the callback returns.
 *
 * Versions: tavrin_version() names the library's version. The two structs
 * begin with their size, which the caller sets to sizeof the struct it was
 * compiled with (tavrin_options_init and tavrin_outcome_init do that): a
 * newer library reads and writes no field beyond it, and gives the
 * defaults to fields the caller does not have.
 */
#ifndef TAVRIN_PARENT_H
#define TAVRIN_PARENT_H

#include <stddef.h>

#include <tavrin/protocol.h>

#if defined(TAVRIN_PARENT_STATIC) || defined(TAVRIN_PARENT_BUILD) || !defined(_WIN32)
#define TAVRIN_PARENT_API
#else
#define TAVRIN_PARENT_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How the installer gets its administrative rights. */
enum tavrin_elevation {
    TAVRIN_ELEVATE_IF_NEEDED = 0, /* "runas" when the caller is not elevated, else directly */
    TAVRIN_ELEVATE_NEVER = 1,     /* always directly: the caller vouches for the rights */
    TAVRIN_ELEVATE_ALWAYS = 2     /* always "runas" */
};

/* Why a run gave no result. tavrin_problem_name() gives a short stable
 * name ("pipe-taken") for each, for machine output. */
enum tavrin_problem {
    TAVRIN_PROBLEM_NONE = 0,            /* a result arrived, the pipe closed, the process ended */
    TAVRIN_PROBLEM_BAD_OPTIONS = 1,     /* refused before anything was started */
    TAVRIN_PROBLEM_PIPE_TAKEN = 2,      /* another process holds the pipe name; nothing started */
    TAVRIN_PROBLEM_PIPE_FAILED = 3,     /* the pipe could not be created; nothing started */
    TAVRIN_PROBLEM_START_FAILED = 4,    /* the installer could not be started, or consent was refused */
    TAVRIN_PROBLEM_NOT_CONNECTED = 5,   /* it ended without connecting */
    TAVRIN_PROBLEM_STRANGER = 6,        /* another process connected to the pipe first */
    TAVRIN_PROBLEM_BROKEN_STREAM = 7,   /* unknown type, cut frame, no result, read failure */
    TAVRIN_PROBLEM_TIME_LIMIT = 8,      /* it did not end in time; it is left to finish */
    TAVRIN_PROBLEM_FOLDER_REFUSED = 9,  /* the package folder cannot be the installer's working folder */
    TAVRIN_PROBLEM_PACKAGE_REFUSED = 10,/* the package check found an error; nothing started */
    TAVRIN_PROBLEM_INTERNAL = 11        /* the library itself failed (memory) */
};

/* What the package check says about one point. */
enum tavrin_finding {
    TAVRIN_FINDING_WARNING = 0, /* shown; the run goes on */
    TAVRIN_FINDING_ERROR = 1    /* stops the run before the start, unless the check is off */
};

/* Every callback may be NULL; each gets the options' user pointer. */
typedef struct tavrin_callbacks {
    void* user;
    void (*on_log)(void* user, const char* text);       /* MSG_LOG */
    void (*on_setup_log)(void* user, const char* text); /* MSG_SYSLOG: a new line of the setup log */
    /* A request byte (TAVRIN_REQ_DEVICE_ID to TAVRIN_REQ_USER_SID) and the
     * text it was answered with. */
    void (*on_request)(void* user, int request, const char* reply);
    /* MSG_BUSY_BEGIN may come twice before one MSG_BUSY_END (staging without
     * a hardware id): treat it as "busy", not as a nesting level. */
    void (*on_busy_begin)(void* user);
    void (*on_busy_end)(void* user);
    void (*on_work_done)(void* user);
    /* MSG_RESULT as it arrives; the outcome still decides. */
    void (*on_result)(void* user, int code);
    /* A finding of the package check, before anything starts. */
    void (*on_check)(void* user, int finding, const char* text);
} tavrin_callbacks;

typedef struct tavrin_options {
    size_t size;            /* sizeof(tavrin_options) */
    const char* inf_path;   /* the INF; its folder is the package folder */
    const char* installer;  /* tavrin-installer.exe; NULL: beside tavrin_parent.dll (or the program) */
    const char* device_id;  /* the three answers, at most 511 bytes each; */
    const char* hardware_id; /* NULL or "" means "no value" (no hardware id: */
    const char* user_sid;   /* the INF is staged in the driver store) */
    int elevation;          /* enum tavrin_elevation */
    unsigned long time_limit_ms; /* the whole run; default 600000 */
    int skip_check;         /* non-zero: the package check's errors do not stop the run */
    tavrin_callbacks callbacks;
} tavrin_options;

typedef struct tavrin_outcome {
    size_t size;                /* sizeof(tavrin_outcome) */
    int problem;                /* enum tavrin_problem */
    char error[1024];           /* one sentence for people; "" without a problem */
    int result_code;            /* the installer's result, valid without a problem */
    const char* result_name;    /* "RC_SUCCESS"; "" for a code outside the table (static text) */
    const char* result_meaning; /* static text, "" likewise */
    int exited;                 /* the process ended within the limit */
    unsigned long exit_code;    /* its exit code (a DWORD), when exited */
    unsigned long process_id;   /* 0 when nothing was started */
    int elevated_start;         /* started with "runas" */
    size_t dropped_lines;       /* log and setup-log lines over the queue's limit */
    int check_errors;           /* findings of the package check */
    int check_warnings;
} tavrin_outcome;

/* The library's version (static text): "1.2.3" for a release, with
 * "-4-gabc1234" after it for a build four commits past its tag. */
TAVRIN_PARENT_API const char* tavrin_version(void);

/* Sets every field to its default: size to size (give sizeof *options),
 * texts NULL, TAVRIN_ELEVATE_IF_NEEDED, 600000 ms, the check on. */
TAVRIN_PARENT_API void tavrin_options_init(tavrin_options* options, size_t size);

/* Clears the outcome and sets its size (give sizeof *outcome). */
TAVRIN_PARENT_API void tavrin_outcome_init(tavrin_outcome* outcome, size_t size);

/* Runs one installation. Returns 1 when a result arrived (outcome's
 * result_code and exit_code), 0 with outcome's problem and error set.
 * outcome->size must be set before the call. */
TAVRIN_PARENT_API int tavrin_install(const tavrin_options* options, tavrin_outcome* outcome);

/* The package check alone, without starting anything: the INF opens as a
 * Windows NT INF, has a class, names a catalog for amd64 that exists
 * beside it and, when hardware_id is not NULL or "", lists that id in a
 * models section for amd64. Each finding goes to on_check (may be NULL)
 * with user. Returns the number of errors, or -1 when inf_path is NULL. */
TAVRIN_PARENT_API int tavrin_check_package(const char* inf_path, const char* hardware_id,
                                           void (*on_check)(void* user, int finding, const char* text),
                                           void* user);

/* Name and meaning of a result code ("RC_SUCCESS"), "" outside the table. */
TAVRIN_PARENT_API const char* tavrin_result_name(int code);
TAVRIN_PARENT_API const char* tavrin_result_meaning(int code);

/* A short stable name for a problem ("none", "pipe-taken", ...). */
TAVRIN_PARENT_API const char* tavrin_problem_name(int problem);

#ifdef __cplusplus
}
#endif

#endif
