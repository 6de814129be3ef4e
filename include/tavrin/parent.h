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
 * Threads, in the terms SQLite and libcurl use for theirs. The library is
 * thread-safe the way SQLite is in its "serialized" mode: any function may
 * be called from any thread at any time, with no locking by the caller.
 * There is no handle to share and nothing to initialise or clean up for
 * the process (nothing like curl_global_init). What the caller must not
 * share is its own structs during a call, as libcurl says of an easy
 * handle: an outcome is written by the one call it was given to. The
 * options, and everything they point to, are read when tavrin_install
 * begins, before its first callback, and copied: the run sees no later
 * change to them, a callback may free them, and nothing of them is kept
 * after the call.
 *
 * tavrin_install starts one thread of its own for the run, which reads the
 * installer's pipe and answers its requests from the options at once, so
 * the installer never waits for the caller; that thread has ended when the
 * call returns. Do not call tavrin_install from DllMain or with the loader
 * lock held: it starts that thread and waits for it. The callbacks run on
 * the thread that called tavrin_install(), inside the call, one at a time
 * and in the order the messages came, and may take their time. Meanwhile
 * the messages wait in a queue: at most 64 MiB of them (an ordinary run's
 * whole stream is far less); beyond that setup-log lines are dropped and
 * counted in dropped_lines. The installer's own log lines, the markers and
 * the result are never dropped: 8 MiB of the 64 are theirs, far more than
 * an installer sends in a run, and a stream that fills them is broken
 * (TAVRIN_PROBLEM_BROKEN_STREAM). A message counts against the 64 MiB
 * until its callback has returned. A text given to a callback is valid until the callback
 * returns. A callback may call every other function of this library; it
 * must return to the library normally (no longjmp out of it; from C++, an
 * exception that escapes is caught there and ends the run with a problem).
 *
 * One run per machine at a time: the installer's pipe has one fixed name,
 * TAVRIN_PIPE_NAME, which every process and session of the machine shares.
 * Of two runs at the same time, in one process or in two, the one that
 * creates the pipe first goes on; the other returns 0 with
 * TAVRIN_PROBLEM_PIPE_TAKEN and starts nothing. A tavrin_install made from
 * a callback of the run in progress gets the same.
 *
 * Versions and growth. tavrin_version() names the library's version, and
 * tavrin_version_number() gives it as one number for run-time checks
 * (TAVRIN_VERSION_NUMBER is that of the headers built against). Fields
 * and functions marked (1.1) came with 1.1, those marked (1.2) with 1.2;
 * the rest are in 1.0. The
 * options, the outcome and the callbacks (tavrin_callbacks_ex) each begin
 * with their size, which the caller sets to sizeof the struct it was
 * compiled with (the _init functions do that). Each grows only at its end,
 * and each field added later has zero as its default. A library reads and
 * writes nothing of a struct beyond its size, and gives the fields a
 * caller's struct does not have their defaults (of options or callbacks
 * whose size ends inside a field, that field is not read at all): a
 * newer library serves an older caller. A newer caller on an older
 * library finds in outcome->size, after the call, how much of the outcome
 * the library filled (TAVRIN_OUTCOME_HAS); options and callbacks that
 * library does not know go unused. A 1.0 library lacks
 * tavrin_version_number() and writes back the size it was given.
 */
#ifndef TAVRIN_PARENT_H
#define TAVRIN_PARENT_H

#include <stddef.h>

#include <tavrin/protocol.h>
#include <tavrin/version.h>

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
    TAVRIN_PROBLEM_PIPE_TAKEN = 2,      /* another run or process holds the pipe name; nothing started */
    TAVRIN_PROBLEM_PIPE_FAILED = 3,     /* the pipe could not be created; nothing started */
    TAVRIN_PROBLEM_START_FAILED = 4,    /* the installer could not be started, or consent was refused */
    TAVRIN_PROBLEM_NOT_CONNECTED = 5,   /* it ended without connecting */
    TAVRIN_PROBLEM_STRANGER = 6,        /* another process connected to the pipe first */
    TAVRIN_PROBLEM_BROKEN_STREAM = 7,   /* unknown type, overlong or cut frame, no result, read failure */
    TAVRIN_PROBLEM_TIME_LIMIT = 8,      /* it did not end in time; it is left to finish */
    TAVRIN_PROBLEM_FOLDER_REFUSED = 9,  /* the package folder cannot be the installer's working folder */
    TAVRIN_PROBLEM_PACKAGE_REFUSED = 10,/* the package check found an error; nothing started */
    TAVRIN_PROBLEM_INTERNAL = 11,       /* the library ran out of memory, or a callback threw */
    TAVRIN_PROBLEM_CANCELLED = 12       /* the cancel event was set before the result */
};

/* What the package check says about one point. */
enum tavrin_finding {
    TAVRIN_FINDING_WARNING = 0, /* shown; the run goes on */
    TAVRIN_FINDING_ERROR = 1,   /* stops the run before the start, unless the check is off */
    TAVRIN_FINDING_INFO = 2     /* (1.1) what the package is, never a fault; to on_finding only */
};

/* (1.1) A finding of the package check, whole: the rule it comes from
 * (docs/package-check.md lists them: a stable id, never reused), where in
 * the INF it is, and its text. Every text is valid until the callback
 * returns, and "" where there is none. size is the part of the struct the
 * library filled: a caller reads a field added later only where size
 * reaches past it. */
typedef struct tavrin_check_finding {
    size_t size;
    int finding;         /* enum tavrin_finding */
    const char* rule;    /* "catalog-absent" */
    const char* section; /* the INF section it is about ("Version"); "" for the package as a whole */
    const char* key;     /* the key, file or decoration in that section ("CatalogFile") */
    unsigned long line;  /* the INF's line, from 1; 0 when no one line is meant */
    const char* text;    /* one line for people */
} tavrin_check_finding;

/* The callbacks of 1.0, where 1.0 callers have them: inside the options.
 * Fields follow them there, so they cannot grow; every callback added
 * since is in tavrin_callbacks_ex, which a new caller uses instead.
 * Every callback may be NULL; each gets user. */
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

/* (1.1) Every callback, in a struct of its own size that grows at its end:
 * tavrin_callbacks_ex_init(&cb, sizeof cb), set the ones wanted, and point
 * the options' callbacks_ex at it; the options' callbacks are then not
 * called. Every callback may be NULL; each gets user. */
typedef struct tavrin_callbacks_ex {
    size_t size; /* sizeof(tavrin_callbacks_ex) */
    void* user;
    /* As in tavrin_callbacks. */
    void (*on_log)(void* user, const char* text);
    void (*on_setup_log)(void* user, const char* text);
    void (*on_request)(void* user, int request, const char* reply);
    void (*on_busy_begin)(void* user);
    void (*on_busy_end)(void* user);
    void (*on_work_done)(void* user);
    void (*on_result)(void* user, int code);
    void (*on_check)(void* user, int finding, const char* text);
    /* Once every check has passed and the pipe exists, right before the
     * installer is started; runas non-zero: with the "runas" verb, so
     * Windows may now ask the user for consent. */
    void (*on_starting)(void* user, int runas);
    /* (1.1) Every finding of the package check with its rule and place,
     * information included, before anything starts; when it is set,
     * on_check is not called. */
    void (*on_finding)(void* user, const tavrin_check_finding* finding);
} tavrin_callbacks_ex;

typedef struct tavrin_options {
    size_t size;            /* sizeof(tavrin_options) */
    const char* inf_path;   /* the INF; its folder is the package folder */
    const char* installer;  /* tavrin-installer.exe; NULL: beside tavrin_parent.dll (or the program) */
    const char* device_id;  /* the three answers, at most 511 bytes each; */
    const char* hardware_id; /* NULL or "" means "no value" (no hardware id: */
    const char* user_sid;   /* the INF is staged in the driver store) */
    int elevation;          /* enum tavrin_elevation; any other value: TAVRIN_ELEVATE_IF_NEEDED */
    /* From the call until the result arrives; 0: 600000 (the default). */
    unsigned long time_limit_ms;
    int skip_check;         /* non-zero: the package check's errors do not stop the run */
    tavrin_callbacks callbacks; /* not called when callbacks_ex is set */
    const tavrin_callbacks_ex* callbacks_ex; /* (1.1) NULL: the callbacks above */
    /* (1.1) From the result until the installer ends (it puts the
     * restore-point policy back and pauses for late log lines); past it
     * the result still stands, with a warning. 0: 30000 (the default). */
    unsigned long closing_limit_ms;
    /* (1.1) An HWND, the application's window: it owns the consent prompt
     * Windows shows for a "runas" start, which without an owner may open
     * behind the application. NULL: none. Not used for a direct start. */
    void* owner_window;
    /* (1.1) The Windows version the package must serve ("10.0.19045"), a
     * rule of the package check: NULL or "" for the running Windows (none
     * under Wine), "none" for no such rule. Any other text is refused. */
    const char* target_windows;
    /* (1.1) Non-zero: a warning of the package check stops the run as an
     * error does (as a compiler's -Werror, for CI). */
    int warnings_are_errors;
    /* (1.1) NULL, or a HANDLE to a manual-reset event of the caller's that
     * any thread may set (SetEvent) to cancel the run; the library only
     * waits on it (it never sets, resets or closes it), and the handle must
     * stay open during the call. Before the installer has connected, a
     * cancel ends the installer (it has changed nothing yet) and waits for
     * it; after that, the library stops reading and the installer finishes
     * on its own. The run then ends with TAVRIN_PROBLEM_CANCELLED; but once
     * the result has been handed on (to on_result, where it is set), it
     * stands: tavrin_install returns 1, problem stays TAVRIN_PROBLEM_NONE,
     * and warning says the run was cancelled after the result. A callback
     * in progress is not cut short: the cancel is seen when it returns,
     * and no callback follows, not even for messages already read. */
    void* cancel_event;
    /* (1.2) Non-zero: before installing, the installer trusts the
     * package's own signer on this machine: the one certificate that signs
     * the INF's catalog, when it is the package's .cer, self-signed, for
     * code signing and valid now, is added to the local machine's Trusted
     * Root Certification Authorities (for code signing only) and Trusted
     * Publishers, and leaves them again when tavrin_remove_package removes
     * the package. A check that fails installs nothing and trusts nothing
     * (TAVRIN_RC_SIGNER_*). For your own machines only: a package shipped
     * to others is signed by a certificate Windows already trusts. */
    int trust_signer;
} tavrin_options;

typedef struct tavrin_outcome {
    size_t size;                /* sizeof(tavrin_outcome); after the call, how much the library filled */
    int problem;                /* enum tavrin_problem */
    char error[1024];           /* one sentence for people; "" without a problem */
    int result_code;            /* the installer's result, valid without a problem */
    const char* result_name;    /* "RC_SUCCESS"; "" for a code outside the table (static text) */
    const char* result_meaning; /* static text, "" likewise */
    int exited;                 /* the process ended within the limit */
    unsigned long exit_code;    /* its exit code (a DWORD), when exited */
    unsigned long process_id;   /* 0 when nothing was started */
    int elevated_start;         /* started with "runas" */
    size_t dropped_lines;       /* setup-log lines over the queue's limit */
    int check_errors;           /* findings of the package check */
    int check_warnings;
    /* (1.1) With a result: what went wrong after it, which does not undo it
     * (the installer did not end within closing_limit_ms, or the run was
     * cancelled after it); "" if nothing. */
    char warning[1024];
} tavrin_outcome;

/* Non-zero when the library filled field of *outcome: the outcome's size,
 * as the call left it, reaches past the field. */
#define TAVRIN_OUTCOME_HAS(outcome, field) \
    ((outcome)->size >= offsetof(tavrin_outcome, field) + sizeof (outcome)->field)

/* The library's version (static text): "1.2.3" for a release, with
 * "-4-gabc1234" after it for a build four commits past its tag. */
TAVRIN_PARENT_API const char* tavrin_version(void);

/* (1.1) The library's version as one number, MAJOR * 1000000 + MINOR * 1000
 * + PATCH (1001000 for 1.1.0), as sqlite3_libversion_number() gives
 * SQLite's: compare it with TAVRIN_VERSION_NUMBER. */
TAVRIN_PARENT_API int tavrin_version_number(void);

/* Sets every field to its default: size to size (give sizeof *options),
 * texts and callbacks NULL, TAVRIN_ELEVATE_IF_NEEDED, 600000 ms, the check
 * on; bytes beyond the fields this library knows, up to size, to zero.
 * Does nothing when options is NULL or size is smaller than the size
 * field itself. */
TAVRIN_PARENT_API void tavrin_options_init(tavrin_options* options, size_t size);

/* (1.1) Sets size to size (give sizeof *callbacks) and every callback and
 * user to NULL (every byte up to size to zero). Does nothing when
 * callbacks is NULL or size is smaller than the size field itself. */
TAVRIN_PARENT_API void tavrin_callbacks_ex_init(tavrin_callbacks_ex* callbacks, size_t size);

/* Clears the outcome (every byte up to size; the texts "") and sets its
 * size (give sizeof *outcome). Does nothing when outcome is NULL or size
 * is smaller than the size field itself. */
TAVRIN_PARENT_API void tavrin_outcome_init(tavrin_outcome* outcome, size_t size);

/* Runs one installation. Returns 1 when a result arrived (outcome's
 * result_code and exit_code), 0 with outcome's problem and error set.
 * outcome->size must be set before the call (tavrin_outcome_init); after
 * it, size is the part of the outcome the library filled: the size given,
 * or this library's sizeof(tavrin_outcome) where that is smaller.
 *
 * Refused, with 0 and nothing started:
 * - outcome NULL, or its size too small to hold problem and error:
 *   GetLastError() then gives ERROR_INVALID_PARAMETER, and of the outcome
 *   only problem is set (TAVRIN_PROBLEM_BAD_OPTIONS), where its size
 *   holds it;
 * - options NULL or its size too small to hold inf_path, callbacks_ex of
 *   a size too small to hold user, or an answer longer than 511 bytes:
 *   TAVRIN_PROBLEM_BAD_OPTIONS;
 * - a call from a callback of a run in progress, or while another run
 *   holds the pipe: TAVRIN_PROBLEM_PIPE_TAKEN (see "One run per machine"
 *   above). */
TAVRIN_PARENT_API int tavrin_install(const tavrin_options* options, tavrin_outcome* outcome);

/* (1.2) Flags of tavrin_remove_package. */
#define TAVRIN_REMOVE_KEEP_DEVICES 0x1UL /* the devices keep the driver they run; only the store loses it */

/* (1.2) Removes a driver package that tavrin-installer installed, through
 * the installer, started as tavrin_install starts it (elevated, with one
 * consent prompt where the caller is not) in the installer's own folder,
 * with its log and result to the same callbacks and outcome. name is the
 * package's published INF name ("oem3.inf"), its original INF name
 * ("tavrin_sample.inf") or the hardware id it was installed for, UTF-8:
 * every package of this project that it names is taken off the devices
 * that use it (unless flags has TAVRIN_REMOVE_KEEP_DEVICES) and out of
 * the driver store, with the certificate this project trusted for it.
 * A name of no package, or of one this project did not install, gives
 * the result TAVRIN_RC_PACKAGE_NOT_FOUND or TAVRIN_RC_PACKAGE_NOT_OURS,
 * and nothing is removed. Of the options only installer, elevation,
 * time_limit_ms, closing_limit_ms, the callbacks, owner_window and
 * cancel_event are used. Returns as tavrin_install does; also refused
 * with TAVRIN_PROBLEM_BAD_OPTIONS: a NULL or empty name, one longer than
 * 511 bytes or holding a quotation mark or a control character or ending
 * in a backslash, and flags this library does not know. */
TAVRIN_PARENT_API int tavrin_remove_package(const tavrin_options* options, const char* name, unsigned long flags,
                                            tavrin_outcome* outcome);

/* The package check alone, without starting anything, for hardware_id
 * (NULL or "" for none) and the running Windows (none under Wine):
 * docs/package-check.md lists its rules. Each error and warning goes to
 * on_check (may be NULL) with user. Returns the number of errors, or -1
 * when inf_path is NULL or the library ran out of memory. */
TAVRIN_PARENT_API int tavrin_check_package(const char* inf_path, const char* hardware_id,
                                           void (*on_check)(void* user, int finding, const char* text),
                                           void* user);

/* (1.1) The package check alone, as tavrin_install would make it with the
 * same options (inf_path, hardware_id, target_windows, warnings_are_errors;
 * the others are not used), without starting anything. Each finding goes
 * to the callbacks' on_finding, or else to on_check (errors and warnings).
 * Returns the number of findings that refuse the package (its errors, and
 * its warnings with warnings_are_errors), or -1 when options is NULL or of
 * a size too small to hold inf_path, inf_path is NULL, callbacks_ex is of
 * a size too small to hold user, target_windows is not a version, or the
 * library ran out of memory. */
TAVRIN_PARENT_API int tavrin_check_package_ex(const tavrin_options* options);

/* Name and meaning of a result code ("RC_SUCCESS"), static text; "" outside
 * the table. */
TAVRIN_PARENT_API const char* tavrin_result_name(int code);
TAVRIN_PARENT_API const char* tavrin_result_meaning(int code);

/* A short stable name for a problem ("none", "pipe-taken", ...), static
 * text; "unknown" for a value outside enum tavrin_problem. */
TAVRIN_PARENT_API const char* tavrin_problem_name(int problem);

/* (1.2) A short stable name for a finding of the package check ("error",
 * "warning", "info"), static text; "unknown" for a value outside enum
 * tavrin_finding. */
TAVRIN_PARENT_API const char* tavrin_finding_name(int finding);

/* (1.2) The name of a message type byte as TAVRIN_MESSAGE_TYPES gives it
 * ("MSG_LOG", "REQ_DEVICE_ID", ...), static text; "unknown" for a byte the
 * installer never sends. */
TAVRIN_PARENT_API const char* tavrin_message_name(int type);

/* (1.2) Non-zero when text is a Windows version as target_windows takes
 * one: decimal parts "10.0.19045", "10.0" or "6.3.9600" (the build
 * optional); 0 for anything else, NULL and "" included. (target_windows
 * also takes NULL, "" and "none", which name no version.) */
TAVRIN_PARENT_API int tavrin_is_windows_version(const char* text);

/* (1.2) Room for the text of any SID, with its NUL. */
#define TAVRIN_SID_TEXT_SIZE 192

/* (1.2) The SID of the user this process runs as, as text
 * ("S-1-5-21-...", for user_sid when the application passes its own user
 * on). Returns 1 with the text in sid (sid_size bytes; TAVRIN_SID_TEXT_SIZE
 * hold every SID). Returns 0 when it cannot be read or does not fit: sid
 * is then "" (where sid_size is not 0), GetLastError() gives the reason,
 * and error, where it is not NULL, holds one sentence for people, cut to
 * error_size bytes ("cannot read the current user's SID: ..."). */
TAVRIN_PARENT_API int tavrin_current_user_sid(char* sid, size_t sid_size, char* error, size_t error_size);
/* (1.2) The USB devices of the machine, for finding the hardware id a
 * package must name and what a device runs today. Nothing is started and
 * no rights are needed. */

/* What tavrin_list_devices lists; tavrin_device_list_options_init sets the
 * defaults, and the struct grows at its end as the others do. */
typedef struct tavrin_device_list_options {
    size_t size;            /* sizeof(tavrin_device_list_options) */
    int all;                /* non-zero: also the devices Windows remembers that are not attached */
    /* The enumerator whose devices are listed: NULL or "" for "USB" (the
     * devices themselves and the interfaces of composite ones), another
     * name ("HID", "USBSTOR") for that one's, "*" for every device of the
     * machine. An enumerator the machine does not know has no devices. */
    const char* enumerator;
} tavrin_device_list_options;

/* One device, given to the callback. Every text is UTF-8, "" where the
 * device has none, and valid until the callback returns. size is the part
 * of the struct the library filled: a caller reads a field added later
 * only where size reaches past it. */
typedef struct tavrin_device {
    size_t size;
    const char* instance_id;          /* "USB\VID_1209&PID_0001\SN42" */
    /* Each id list holds its count of texts, then NULL. */
    const char* const* hardware_ids;  /* most specific first ("...&REV_0100", then "USB\VID_1209&PID_0001") */
    size_t hardware_id_count;
    const char* const* compatible_ids; /* "USB\Class_ff&SubClass_00&Prot_00", ..., "USB\COMPOSITE" */
    size_t compatible_id_count;
    const char* description;          /* the device description (its INF's, or the bus's) */
    const char* bus_description;      /* the product name the device itself reports; "" where none */
    const char* manufacturer;
    const char* device_class;         /* the setup class ("USBDevice"); "" for none */
    int present;                      /* attached now; 0 only with the options' all */
    /* The driver it runs: has_driver 0 for none, and then the driver's
     * texts are "". A field Windows does not record is "" too. */
    int has_driver;
    const char* driver_inf;           /* the published INF, "oem12.inf" */
    const char* driver_provider;
    const char* driver_version;       /* "1.2.3.4" */
    const char* driver_date;          /* "2024-05-01" */
    const char* service;              /* its function driver's service ("WinUSB"); "" for none */
    int status_known;                 /* 0 where Windows gave no status (a device not present) */
    unsigned long status;             /* DN_* bits of cfg.h */
    unsigned long problem;            /* CM_PROB_* of cfg.h, 0 for none */
    /* The problem in a few words: "none", "not present", "status unknown",
     * "no driver installed", "disabled", ... (static text). */
    const char* problem_text;
    /* An interface of a composite device (USB\VID_x&PID_y&MI_nn) comes
     * right after its parent: parent_id is the parent's instance id ("" for
     * every other device), interface_number its number (-1 for a device that
     * is no interface); the parent's interface_count says how many follow. */
    const char* parent_id;
    int interface_number;
    size_t interface_count;
} tavrin_device;

/* (1.2) Sets size to size (give sizeof *options) and every other field to
 * its default (zero, NULL). Does nothing when options is NULL or size is
 * smaller than the size field itself. */
TAVRIN_PARENT_API void tavrin_device_list_options_init(tavrin_device_list_options* options, size_t size);

/* (1.2) Gives each device to on_device, one at a time in the order Windows
 * lists them (a composite device's interfaces right after it), on the
 * calling thread and inside the call, with context. The whole list is read
 * before the first call, so on_device may take its time; a device plugged
 * in meanwhile is not in it. on_device returns 0 to go on; any other value
 * ends the list there. Returns the number of devices given, or -1 with
 * GetLastError(): ERROR_INVALID_PARAMETER for options NULL or of a size
 * too small to hold enumerator, an enumerator that is not UTF-8, or
 * on_device NULL; the system's code when it gave no list;
 * ERROR_NOT_ENOUGH_MEMORY when the library ran out of memory;
 * ERROR_UNHANDLED_EXCEPTION (574) when on_device threw (from C++), which
 * ends the list. */
TAVRIN_PARENT_API int tavrin_list_devices(const tavrin_device_list_options* options,
                                          int (*on_device)(void* context, const tavrin_device* device),
                                          void* context);

/* (1.2) Room for a path or a sentence of tavrin_catalog_outcome. */
#define TAVRIN_CATALOG_TEXT_SIZE 1024

/* (1.2) What tavrin_make_catalog is asked: a struct that grows at its end,
 * as tavrin_options does (tavrin_catalog_options_init). */
typedef struct tavrin_catalog_options {
    size_t size;          /* sizeof(tavrin_catalog_options) */
    const char* inf_path; /* the package's INF; its catalog is written beside it, under the name CatalogFile gives */
    /* Non-zero: SHA-1 members (CatalogVersion 1), for packages that Windows
     * 7 must take too; 0: SHA-256 members (CatalogVersion 2), the default. */
    int sha1;
    /* Who signs: NULL, "" or "self" for a key and certificate of the
     * package's own (made for this one catalog; the certificate is written
     * beside it as a .cer, the key is never stored); "pfx:FILE" for the key
     * and certificate in the PFX (PKCS #12) file FILE. */
    const char* signer;
    /* The PFX file's password (UTF-8); NULL or "" for none. Read during the
     * call only, and never kept, logged or shown. */
    const char* password;
} tavrin_catalog_options;

/* (1.2) What tavrin_make_catalog did. size as in tavrin_outcome: set it
 * before the call (tavrin_catalog_outcome_init); after it, the part the
 * library filled. */
typedef struct tavrin_catalog_outcome {
    size_t size;                                  /* sizeof(tavrin_catalog_outcome) */
    char error[TAVRIN_CATALOG_TEXT_SIZE];         /* one sentence for people; "" when the catalog was made */
    char catalog_path[TAVRIN_CATALOG_TEXT_SIZE];  /* the catalog written (full path), "" when none */
    char certificate_path[TAVRIN_CATALOG_TEXT_SIZE]; /* the .cer written beside it for "self", else "" */
} tavrin_catalog_outcome;

/* (1.2) Sets size to size (give sizeof *options) and every other field to
 * its default (zero: SHA-256, "self"). Does nothing when options is NULL
 * or size is smaller than the size field itself. */
TAVRIN_PARENT_API void tavrin_catalog_options_init(tavrin_catalog_options* options, size_t size);

/* (1.2) Clears the outcome (its texts "") and sets its size. Does nothing
 * when outcome is NULL or size is smaller than the size field itself. */
TAVRIN_PARENT_API void tavrin_catalog_outcome_init(tavrin_catalog_outcome* outcome, size_t size);

/* (1.2) Makes and signs the catalog of a package, as the WDK's Inf2Cat and
 * signtool would: it lists exactly the files the package check finds the
 * INF's amd64 install copying, and the INF, each by its hash (the PE image
 * hash for a PE file), with the hardware ids of the amd64 models; it is
 * written over any catalog of that name. Returns 1 when the catalog was
 * written, 0 with outcome->error set otherwise: options or outcome NULL or
 * too small (GetLastError() gives ERROR_INVALID_PARAMETER, and only an
 * outcome that holds error is written), an INF that does not say what the
 * package holds (not stamped, no CatalogFile, a copied file missing), a
 * signer that cannot sign, or a file that cannot be read or written. The
 * catalog is not checked here: tavrin_check_package_ex checks it with the
 * rest of the package. */
TAVRIN_PARENT_API int tavrin_make_catalog(const tavrin_catalog_options* options, tavrin_catalog_outcome* outcome);

/* (1.2) A WinUSB driver package for one USB device, or for one function
 * of a composite device: Microsoft's universal WinUSB INF (x64 and ARM64,
 * winusb.sys bound through Include/Needs, the device's interface GUID
 * registered), its catalog signed, and the signer's certificate beside
 * them as a .cer; the package check must then find no error and no
 * warning in it. The same fields as tavrin-install --make-package; the
 * struct grows at its end (tavrin_package_options_init). Texts are UTF-8. */
typedef struct tavrin_package_options {
    size_t size;                /* sizeof(tavrin_package_options) */
    const char* folder;         /* where the package goes; made when missing */
    const char* vid;            /* the vendor id, 4 hexadecimal digits: "1209" */
    const char* pid;            /* the product id, 4 hexadecimal digits: "0001" */
    const char* mi;             /* NULL or "" for the whole device; one function: "00" */
    const char* device_name;    /* what Device Manager shows; one line, at most 255 UTF-16 characters */
    const char* vendor;         /* the manufacturer and provider; likewise */
    const char* interface_guid; /* "{8-4-4-4-12}"; NULL or "" for a new one, made here */
    const char* driver_version; /* "A.B.C.D", each 0 to 65535; NULL or "" for "1.0.0.0" */
    int replace;                /* non-zero: go on in a folder that already holds an INF */
    /* NULL, "" or "self": a key and certificate of the package's own,
     * made for it and destroyed after signing; "pfx:PATH": the
     * certificate and key of a PFX (PKCS #12) file. */
    const char* signer;
    const char* password;       /* the PFX's password; NULL for none; never kept */
} tavrin_package_options;

typedef struct tavrin_package_outcome {
    size_t size;                /* sizeof(tavrin_package_outcome); after the call, how much the library filled */
    int usage_error;            /* non-zero: a field was refused (fields, error) and nothing was written */
    /* The fields refused, in the order of error's lines, joined by ','
     * ("vid,vendor"; also "folder", "signer", "options"); "" otherwise. */
    char fields[128];
    char error[2048];           /* why no package was made: a sentence per line; "" when it was */
    int check_refused;          /* non-zero: what was made failed the package check (error says how) */
    char inf_path[1024];        /* full paths of what was written */
    char catalog_path[1024];
    char certificate_path[1024];
    char hardware_id[64];       /* "USB\VID_1209&PID_0001" */
    char interface_guid[40];    /* the GUID the INF registers */
    int new_interface_guid;     /* non-zero: made here, none was given */
    int self_signed;            /* non-zero: signed by a certificate of the package's own */
    char next_steps[2048];      /* lines for people: what to do with the package */
} tavrin_package_outcome;

/* (1.2) Sets size to size (give sizeof *options) and every other byte up
 * to it to zero: the defaults. Does nothing when options is NULL or size
 * is smaller than the size field itself. */
TAVRIN_PARENT_API void tavrin_package_options_init(tavrin_package_options* options, size_t size);

/* (1.2) Clears the outcome (every byte up to size) and sets its size.
 * Does nothing when outcome is NULL or size is smaller than the size
 * field itself. */
TAVRIN_PARENT_API void tavrin_package_outcome_init(tavrin_package_outcome* outcome, size_t size);

/* (1.2) Makes the package of options. Returns 1 when it was made (the
 * paths, the hardware id, the GUID and the next steps set), 0 when not:
 * with usage_error set when a field was refused (nothing is written
 * then), else with why in error (what had been written is taken away
 * again). Returns 0 with GetLastError() ERROR_INVALID_PARAMETER and
 * nothing filled when outcome is NULL or its size too small to hold
 * error, and 0 with usage_error when options is NULL or its size too small
 * to hold vendor. A folder that already holds an INF is refused unless
 * replace is set; with it, the package's own three files are replaced and
 * any other file is left as it was. */
TAVRIN_PARENT_API int tavrin_make_package(const tavrin_package_options* options, tavrin_package_outcome* outcome);

#ifdef __cplusplus
}
#endif

#endif
