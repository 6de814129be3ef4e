/*
 * The run: one installation from start to end on the main thread, in six
 * phases, each a procedure below, called by main in this order:
 *
 *   connect_and_bind      confine the DLL search to System32, connect to
 *                         the parent's pipe, bind the run-time functions
 *   take_arguments        the arguments as UTF-8, the mode, and for an
 *                         installation the INF path built
 *   request_identifiers   the device id, hardware id and user SID asked
 *   take_lock_and_policy  the machine's one-installer lock (waiting for
 *                         another run to finish), a restore-point setting
 *                         that a killed run left behind put back, the
 *                         setup-log reader started, restore points off
 *   trust_package_signer  with "--trust-signer" only: the package's own
 *                         signer checked and trusted in the machine's
 *                         Root and TrustedPublisher stores
 *   install_driver        the driver installed for the hardware id (or the
 *                         INF staged) between busy markers, the device
 *                         node fixed up afterwards, the package recorded
 *   end_run               the exit sequence
 *
 * A removal (a mode argument after the name) asks nothing and leaves the
 * restore-point setting alone: after take_arguments,
 *
 *   take_lock_and_reader  the one-installer lock, the setup-log reader
 *   remove_driver_package the packages of ours that the name names removed
 *
 * A phase returns 1 for the run to go on, or 0 with the run's result set.
 * Every connected run ends in the exit sequence: WORK_DONE, the result
 * byte, the restore-point policy put back if it was switched off, the lock
 * released, a 1000 ms pause for late log lines, the reader's stop, then
 * the releases. The exit code is the result code.
 */
#include "core/inf_path.h"
#include "core/install_error.h"
#include "core/installer_lock.h"
#include "core/pipe_channel.h"
#include "core/run_mode.h"
#include "core/startup.h"
#include "syslog/reader_control.h"
#include "system/device_node.h"
#include "system/package_record.h"
#include "system/package_removal.h"
#include "system/published_inf.h"
#include "system/restore_point.h"
#include "system/package_signer.h"
#include "system/signer_trust.h"

#include <windows.h>
#include <newdev.h>
#include <objbase.h>
#include <setupapi.h>
#include <stdlib.h>
#include <string.h>

const DWORD FINAL_PAUSE_MS = 1000;
const DWORD STAGED_NAME_SIZE = 512;
/* Well beyond the reader's longest pause (500 ms), a pass in progress and
 * its drain of the log after the stop, whose writes may wait
 * WRITE_TIMEOUT_MS for a parent that stopped reading. */
const DWORD READER_END_WAIT_MS = 3000 + DRAIN_TIME_MAX_MS + WRITE_TIMEOUT_MS;

/* The forced driver update; returns its result, *error its last error. */
static BOOL update_driver(const char* hardware_id, const char* inf_path, DWORD* error)
{
    wchar_t* wide_id = utf8_to_wide(hardware_id);
    wchar_t* wide_path = utf8_to_wide(inf_path);
    BOOL ok = fn_UpdateDriverForPlugAndPlayDevicesW(NULL, wide_id, wide_path, INSTALLFLAG_FORCE, NULL);
    *error = GetLastError();
    free(wide_id);
    free(wide_path);
    return ok;
}

/* Stages the INF in the driver store; on success staged holds the copy's
 * full path in UTF-8. Returns 1, or 0 with *error the failing call's error. */
static int stage_inf(const char* inf_path, char* staged, DWORD* error)
{
    wchar_t* wide_path = utf8_to_wide(inf_path);
    wchar_t* destination = (wchar_t*)calloc(STAGED_NAME_SIZE, sizeof(wchar_t));
    int ok = 0;

    memset(staged, 0, STAGED_NAME_SIZE);
    if (destination == NULL) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!SetupCopyOEMInfW(wide_path, NULL, SPOST_PATH, 0, destination, STAGED_NAME_SIZE, NULL, NULL) ||
               WideCharToMultiByte(CP_UTF8, 0, destination, -1, staged, (int)STAGED_NAME_SIZE, NULL, NULL) == 0) {
        *error = GetLastError(); /* of whichever of the two failed */
    } else {
        ok = 1;
    }
    free(wide_path);
    free(destination);
    return ok;
}

/* What the phases hand on to each other and the exit sequence releases. */
struct run_state {
    int connected;           /* the pipe is open: the run ends in end_run */
    int result;              /* the result code so far */
    char** argv;             /* main's, which free_utf8_args tells from its own */
    char** args;             /* the arguments in UTF-8; NULL until taken */
    int args_count;
    run_mode mode;           /* what the argument after the name asks */
    char* inf_path;          /* build_inf_path's; NULL until built */
    char* device_id;         /* the parent's answers; NULL when not had */
    char* hardware_id;
    HANDLE lock;             /* the one-installer lock; NULL while not held */
    HANDLE reader;           /* the reader thread; NULL when not started */
    int policy_switched_off; /* restore points are off until end_run */
    int signer_ours;         /* this run trusted the package's signer: it goes with the record */
    char thumbprint[41];     /* that signer's */
};

/* Connects to the parent's pipe and binds the run-time functions. Without
 * a pipe: the console notices, run->connected 0 and nothing else may run.
 * Returns 0 then, and when the functions cannot be bound (after its line). */
static int connect_and_bind(run_state* run)
{
    int go_on = 0;

    /* Before anything can load a DLL on our behalf. */
    restrict_dll_search();
    run->connected = connect_pipe();
    if (!run->connected) {
        print_stdout("This application can not be run from the command line.\n");
        print_stdout("Please use your initial installer application if you want to install the driver.\n");
        run->result = RC_INCOMPATIBLE;
    } else if (!init_dlls()) {
        send_log("could not init DLLs");
        run->result = RC_INIT_FAILED;
    } else {
        CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
        go_on = 1;
    }
    return go_on;
}

/* Takes the arguments as UTF-8 and the mode from those after the first;
 * for an installation builds run->inf_path from argument 1. Returns 0
 * when there is no usable argument (after the usage notice or its line),
 * no mode the installer knows or no whole path (after its line). */
static int take_arguments(run_state* run)
{
    int go_on = 0;

    run->args = get_utf8_args(&run->args_count, run->argv);
    if (run->args == NULL) {
        run->result = RC_INIT_FAILED;
    } else if (run->args_count < 2) {
        print_stdout("usage: %s <inf_name>\n",
                     run->args_count > 0 && run->args[0] != NULL ? run->args[0] : "tavrin-installer");
        send_log("missing inf_name parameter");
        run->result = RC_NO_INF_NAME;
    } else if (run->args[1] == NULL) {
        send_log("inf_name parameter cannot be converted to UTF-8");
        run->result = RC_NO_INF_NAME;
    } else {
        send_log("got parameter %s", run->args[1]);
        run->mode = parse_run_mode(run->args + 2, run->args_count - 2);
        if (run->mode == MODE_UNKNOWN) {
            send_log("unknown mode %s after the name: give one of %s, or none to install",
                     run->args[2] != NULL ? run->args[2] : "(unreadable)", known_mode_words());
            run->result = RC_UNKNOWN_MODE;
        } else if (run->mode == MODE_INSTALL || run->mode == MODE_INSTALL_TRUSTED) {
            run->inf_path = build_inf_path(run->args[1], &run->result);
            go_on = run->inf_path != NULL;
        } else {
            go_on = 1;
        }
    }
    return go_on;
}

/* Asks the parent for the three identifiers, one after the other, while
 * main is the pipe's only reader. A failed request leaves its identifier
 * NULL and the run goes on. */
static void request_identifiers(run_state* run)
{
    run->device_id = req_id(REQ_DEVICE_ID);
    run->hardware_id = req_id(REQ_HARDWARE_ID);
    req_id(REQ_USER_SID); /* logged only */
}

/* Takes the one-installer lock, then prepares the machine: the setting of
 * a killed run put back, the reader started, restore points switched off.
 * Returns 0 when the lock is not had (its lines say why): then nothing
 * changed. */
static int take_lock_and_policy(run_state* run)
{
    /* Alone on the machine from here until the setting is back: another
     * run would save our switched-off setting as the administrator's. */
    run->lock = take_installer_lock(INSTALLER_WAIT_MS, &run->result);
    if (run->lock != NULL) {
        /* A run killed before its restore call left the setting switched off. */
        put_back_unfinished_run();
        run->reader = start_syslog_reader(READER_READY_WAIT_MS);

        set_restore_point_policy(1);
        run->policy_switched_off = 1;
    }
    return run->lock != NULL;
}

/* Records the package installed or staged from run's INF, published
 * under the name (or path) published, for a later removal: silent but
 * for a failure. */
static void record_installed(run_state* run, const char* published)
{
    long err = record_package(published, run->args[1], run->hardware_id);
    if (err == 0 && run->signer_ours)
        err = record_signer(published, run->thumbprint);
    if (err != 0)
        send_log("could not record %s for a later removal - error %ld", file_part(published), err);
}

/* After a successful update: the package's published name looked up and
 * recorded. */
static void record_updated(run_state* run)
{
    static char published[STAGED_NAME_SIZE];

    if (published_inf_of(run->inf_path, published, sizeof published))
        record_installed(run, published);
    else
        send_log("could not learn the published name of %s for a later removal", run->args[1]);
}

/* The forced update for the hardware id, or the staging of the INF when
 * there is no hardware id or the update failed in a way that does not
 * count as a failure; each between busy markers, the device node fixed up
 * after success. Sets run->result. */
static void install_driver(run_state* run)
{
    DWORD error = 0;
    int staging = 1;

    send_code(MSG_BUSY_BEGIN);
    if (run->hardware_id != NULL) {
        BOOL updated;

        send_log("Installing driver for %s - please wait...", run->hardware_id);
        updated = update_driver(run->hardware_id, run->inf_path, &error);
        send_code(MSG_BUSY_END);
        if (updated) {
            send_log("driver update completed");
            reenumerate_device(run->device_id);
            record_updated(run);
            run->result = RC_SUCCESS;
        } else {
            run->result = translate_install_error(error, run->inf_path);
        }
        staging = !updated && run->result == RC_SUCCESS;
    }

    if (staging) {
        static char staged[STAGED_NAME_SIZE];

        send_log("Copying inf file (for the next time device is plugged) - please wait...");
        send_code(MSG_BUSY_BEGIN);
        if (stage_inf(run->inf_path, staged, &error)) {
            send_code(MSG_BUSY_END);
            send_log("copied inf to %s", staged);
            reenumerate_device(run->device_id);
            record_installed(run, staged);
            run->result = RC_SUCCESS;
        } else {
            send_code(MSG_BUSY_END);
            run->result = translate_install_error(error, run->inf_path);
            /* Not detected now: have removed devices pick the driver up when
             * they are plugged in again. */
            if (run->result == RC_SUCCESS)
                flag_phantom_devices(run->hardware_id);
        }
    }
}

/* With --trust-signer, before anything is installed: the package's own
 * signer checked and trusted on the machine. Returns 0 with run->result
 * set when a check or the trust failed (its line says which): then
 * nothing was trusted. */
static int trust_package_signer(run_state* run)
{
    static package_signer signer;

    run->result = check_package_signer(run->inf_path, &signer);
    if (run->result == RC_SUCCESS)
        run->result = trust_signer(signer.encoded, signer.size, signer.thumbprint, signer.name, &run->signer_ours);
    if (run->signer_ours)
        memcpy(run->thumbprint, signer.thumbprint, sizeof run->thumbprint);
    return run->result == RC_SUCCESS;
}

/* A signer this run trusted for an installation that then failed has no
 * record to be removed by: it is taken out again. */
static void untrust_after_failure(run_state* run)
{
    if (run->signer_ours && run->result != RC_SUCCESS)
        untrust_signer(run->thumbprint);
}

/* For a removal: the one-installer lock (device and store changes are
 * one run's at a time), then the reader started. The restore-point
 * setting is not touched: a removal installs nothing. Returns 0 when
 * another installer keeps the lock: then nothing changed. */
static int take_lock_and_reader(run_state* run)
{
    run->lock = take_installer_lock(INSTALLER_WAIT_MS, &run->result);
    if (run->lock != NULL)
        run->reader = start_syslog_reader(READER_READY_WAIT_MS);
    return run->lock != NULL;
}

/* Removes the packages of ours that argument 1 names. Sets run->result. */
static void remove_driver_package(run_state* run)
{
    run->result = remove_package(run->args[1], run->mode == MODE_REMOVE_KEEP_DEVICES);
}

/* The exit sequence of a connected run, whatever phase it ended in. */
static void end_run(run_state* run)
{
    int reader_ended;

    send_code(MSG_WORK_DONE);
    send_result(run->result);
    if (run->policy_switched_off)
        set_restore_point_policy(0);
    release_installer_lock(run->lock);
    /* Lets log lines still on their way reach the parent before we close. */
    Sleep(FINAL_PAUSE_MS);
    /* A reader that has not ended still writes to g_pipe: leave it open. */
    reader_ended = stop_syslog_reader(run->reader, READER_END_WAIT_MS);
    free_utf8_args(run->args, run->args_count, run->argv);
    free(run->inf_path);
    if (reader_ended) {
        close_syslog_reader(run->reader);
        close_pipe();
    }
    release_dlls();
}

int main(int argc, char** argv)
{
    run_state run = {};

    run.result = RC_SUCCESS;
    run.argv = argv;
    run.args_count = argc;
    if (connect_and_bind(&run) && take_arguments(&run)) {
        if (run.mode == MODE_INSTALL || run.mode == MODE_INSTALL_TRUSTED) {
            request_identifiers(&run);
            if (take_lock_and_policy(&run) && (run.mode == MODE_INSTALL || trust_package_signer(&run))) {
                install_driver(&run);
                untrust_after_failure(&run);
            }
        } else if (take_lock_and_reader(&run)) {
            remove_driver_package(&run);
        }
    }
    /* Without a parent nothing else has run, and nothing is to end. */
    if (run.connected)
        end_run(&run);
    return run.result;
}
