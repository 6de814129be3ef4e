/*
 * The run: one installation from start to end on the main thread.
 *
 * Confine the DLL search to System32, connect to the parent's pipe, bind
 * the run-time functions from System32, take the argument as UTF-8, build
 * the INF path, ask for the three identifiers, take the machine's
 * one-installer lock (waiting for another run to finish), put back a
 * restore-point setting that a killed run left behind, start the setup-log
 * reader, switch restore points off, then install the driver for the
 * hardware id (or stage the INF) between busy markers and fix up the
 * device node afterwards. Every connected run ends in the exit sequence:
 * WORK_DONE, the result byte, the restore-point policy put back if it was
 * switched off, the lock released, a 1000 ms pause for late log lines, the
 * reader's stop, then the releases. The exit code is the result code.
 */
#include "core/inf_path.h"
#include "core/install_error.h"
#include "core/installer_lock.h"
#include "core/pipe_channel.h"
#include "core/startup.h"
#include "syslog/reader_control.h"
#include "system/device_node.h"
#include "system/restore_point.h"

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
/* The setup error "another installation is in progress": its explanation
 * and result code are this run's when another installer keeps the lock. */
const DWORD INSTALLER_BUSY_ERROR = 0xE0000246;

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

int main(int argc, char** argv)
{
    char* inf_path = NULL;
    static char staged[STAGED_NAME_SIZE];
    char** args = NULL;
    int args_count = argc;
    int result = RC_SUCCESS;
    const char* inf_name;
    char* device_id;
    char* hardware_id;
    DWORD error = 0;
    int policy_switched_off = 0;
    HANDLE reader = NULL;
    HANDLE lock = NULL;

    /* Before anything can load a DLL on our behalf. */
    restrict_dll_search();
    if (!connect_pipe()) {
        print_stdout("This application can not be run from the command line.\n");
        print_stdout("Please use your initial installer application if you want to install the driver.\n");
        return RC_INCOMPATIBLE;
    }

    if (!init_dlls()) {
        send_log("could not init DLLs");
        result = RC_INIT_FAILED;
        goto exit_sequence;
    }
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);

    args = get_utf8_args(&args_count, argv);
    if (args == NULL) {
        result = RC_INIT_FAILED;
        goto exit_sequence;
    }
    if (args_count < 2) {
        print_stdout("usage: %s <inf_name>\n",
                     args_count > 0 && args[0] != NULL ? args[0] : "tavrin-installer");
        send_log("missing inf_name parameter");
        result = RC_NO_INF_NAME;
        goto exit_sequence;
    }
    inf_name = args[1];
    if (inf_name == NULL) {
        send_log("inf_name parameter cannot be converted to UTF-8");
        result = RC_NO_INF_NAME;
        goto exit_sequence;
    }
    send_log("got parameter %s", inf_name);

    inf_path = build_inf_path(inf_name, &result);
    if (inf_path == NULL)
        goto exit_sequence;

    device_id = req_id(REQ_DEVICE_ID);
    hardware_id = req_id(REQ_HARDWARE_ID);
    req_id(REQ_USER_SID); /* logged only */

    /* Alone on the machine from here until the setting is back: another
     * run would save our switched-off setting as the administrator's. */
    lock = take_installer_lock(INSTALLER_WAIT_MS);
    if (lock == NULL) {
        result = translate_install_error(INSTALLER_BUSY_ERROR, inf_path);
        goto exit_sequence;
    }
    /* A run killed before its restore call left the setting switched off. */
    put_back_unfinished_run();
    reader = start_syslog_reader(READER_READY_WAIT_MS);

    set_restore_point_policy(1);
    policy_switched_off = 1;

    send_code(MSG_BUSY_BEGIN);
    if (hardware_id != NULL) {
        BOOL updated;

        send_log("Installing driver for %s - please wait...", hardware_id);
        updated = update_driver(hardware_id, inf_path, &error);
        send_code(MSG_BUSY_END);
        if (updated) {
            send_log("driver update completed");
            reenumerate_device(device_id);
            result = RC_SUCCESS;
            goto exit_sequence;
        }
        result = translate_install_error(error, inf_path);
        if (result != RC_SUCCESS)
            goto exit_sequence;
    }

    /* No hardware id, or an update failure that does not count as one. */
    send_log("Copying inf file (for the next time device is plugged) - please wait...");
    send_code(MSG_BUSY_BEGIN);
    if (stage_inf(inf_path, staged, &error)) {
        send_code(MSG_BUSY_END);
        send_log("copied inf to %s", staged);
        reenumerate_device(device_id);
        result = RC_SUCCESS;
    } else {
        send_code(MSG_BUSY_END);
        result = translate_install_error(error, inf_path);
        /* Not detected now: have removed devices pick the driver up when
         * they are plugged in again. */
        if (result == RC_SUCCESS)
            flag_phantom_devices(hardware_id);
    }

exit_sequence:
    send_code(MSG_WORK_DONE);
    send_result(result);
    if (policy_switched_off)
        set_restore_point_policy(0);
    release_installer_lock(lock);
    /* Lets log lines still on their way reach the parent before we close. */
    Sleep(FINAL_PAUSE_MS);
    {
        /* A reader that has not ended still writes to g_pipe: leave it open. */
        int reader_ended = stop_syslog_reader(reader, READER_END_WAIT_MS);
        free_utf8_args(args, args_count, argv);
        free(inf_path);
        if (reader_ended) {
            close_syslog_reader(reader);
            close_pipe();
        }
    }
    release_dlls();
    return result;
}
