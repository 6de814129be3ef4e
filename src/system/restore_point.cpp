/*
 * Restore-point policy guard. The switch is the machine policy value
 * "DisableSystemRestore" under "Software\Policies\Microsoft\Windows\
 * DeviceInstall\Settings" of the local Group Policy Object, reached through
 * IGroupPolicyObject and saved back with Save so the policy takes effect.
 * The disable call remembers what was stored; the restore call puts exactly
 * that back, and only when the disable call changed it: a disable that
 * failed early must not cost an administrator's own setting. A value that
 * cannot be saved faithfully is never overwritten. Each call takes the
 * object and two keys of its own and releases all of them on every path;
 * no call ends the run. What was saved is recorded, flushed, under
 * RECORD_KEY_PATH in HKLM before the value is changed, and the record's
 * value is removed once the restore call has put it back in force; a record found
 * at the start of a run is a killed run's, put back by the same restore
 * call with its lines held back for one line of its own. A record that is
 * not one of the two forms written here says nothing of what was there:
 * restore points are then put back on, Windows' default.
 */
#include "system/restore_point.h"

#include "core/pipe_channel.h"

#include <windows.h>
#include <objbase.h>
#include <string.h>
#include <prsht.h>
/* Defines the group-policy class and interface ids in this file only. */
#include <initguid.h>
#include <gpedit.h>

DWORD g_saved_disable_restore = NO_SAVED_VALUE;
int g_saved_disable_restore_known = 0;
int g_disable_wrote_value = 0;

static const char* const SETTINGS_KEY_PATH = "Software\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings";
static const char* const VALUE_NAME = "DisableSystemRestore";
static const DWORD RESTORE_POINTS_OFF = 1;
/* The installer's own key; its value VALUE_NAME holds what a run saved:
 * the number as REG_DWORD, or the text RECORD_ABSENT for no value. */
static const char* const RECORD_KEY_PATH = "Software\\Tavrin\\tavrin-installer";
static const char RECORD_ABSENT[] = "absent";

/* Non-zero while an earlier run's record is put back: its one line tells
 * the outcome, so the restore call's own lines are held back (the disable
 * call's helpers log as usual: they never run then). */
static int g_quiet;
#define POLICY_LOG(...) (g_quiet ? (void)0 : send_log(__VA_ARGS__))

/* Identity of the tool making the change, recorded with the policy. */
#define POLICY_TOOL_GUID {0x3d271cfc, 0x2bc6, 0x4ac2, {0xb6, 0x33, 0x3b, 0xdf, 0xf5, 0xbd, 0xab, 0x2a}}

static_assert(sizeof(OSVERSIONINFOW) == 276, "the version query passes the plain OSVERSIONINFOW");

/* Systems before Vista have no such policy: leave them alone. A failing
 * version query does not count as old. */
static int too_old_for_policy(void)
{
    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion < 6;
}

/* Saves the stored value for the restore call: a REG_DWORD's number, or
 * "absent". Returns 0 after logging when it cannot be saved faithfully (a
 * read error, or a value that is not a 4-byte number); the saved state is
 * then left as it was. */
static int save_previous_value(HKEY settings_key)
{
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof number;
    LONG err = RegQueryValueExA(settings_key, VALUE_NAME, NULL, &type, (BYTE*)&number, &size);

    if (err == ERROR_FILE_NOT_FOUND) {
        g_saved_disable_restore = NO_SAVED_VALUE;
        g_saved_disable_restore_known = 0;
        return 1;
    }
    if (err != ERROR_SUCCESS) {
        send_log("failed to read original DisableSystemRestore value - error %x", (unsigned)err);
        return 0;
    }
    if (type != REG_DWORD || size != sizeof number) {
        send_log("original DisableSystemRestore value is not a 4-byte number (type %lu, %lu bytes)", type, size);
        return 0;
    }
    g_saved_disable_restore = number;
    g_saved_disable_restore_known = 1;
    return 1;
}

static LONG set_value(HKEY settings_key, DWORD number)
{
    return RegSetValueExA(settings_key, VALUE_NAME, 0, REG_DWORD, (const BYTE*)&number, sizeof number);
}

/* Writes what was saved under the installer's own key and flushes it to
 * disk, so that it outlives a run killed after the switch-off. */
static LONG write_record(void)
{
    HKEY key;
    LONG err = RegCreateKeyExA(HKEY_LOCAL_MACHINE, RECORD_KEY_PATH, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                               NULL, &key, NULL);
    if (err != ERROR_SUCCESS)
        return err;
    if (g_saved_disable_restore_known)
        err = set_value(key, g_saved_disable_restore);
    else
        err = RegSetValueExA(key, VALUE_NAME, 0, REG_SZ, (const BYTE*)RECORD_ABSENT, sizeof RECORD_ABSENT);
    if (err == ERROR_SUCCESS)
        err = RegFlushKey(key);
    RegCloseKey(key);
    return err;
}

/* Removes the record's value; the key stays, for it holds the records of
 * installed packages too. */
static void delete_record(void)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RECORD_KEY_PATH, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, VALUE_NAME);
        RegFlushKey(key);
        RegCloseKey(key);
    }
}

/* The value step; returns the set or delete call's result, or
 * ERROR_CANCELLED when the old value could not be saved (or its record
 * not written) and was left. Only the first disable call that finds the
 * key in place reads what was there, and only the first records it. */
static LONG apply_value(HKEY settings_key, int disable, int key_existed)
{
    if (!disable) {
        if (!g_saved_disable_restore_known)
            return RegDeleteValueA(settings_key, VALUE_NAME);
        return set_value(settings_key, g_saved_disable_restore);
    }
    if (key_existed && !g_saved_disable_restore_known && !g_disable_wrote_value &&
        !save_previous_value(settings_key))
        return ERROR_CANCELLED;
    if (!g_disable_wrote_value) {
        LONG err = write_record();
        if (err != ERROR_SUCCESS) {
            send_log("could not record the restore point creation setting for a later run - error %x", (unsigned)err);
            return ERROR_CANCELLED;
        }
        /* Recorded: from here on this run owes a put-back. */
        g_disable_wrote_value = 1;
    }
    return set_value(settings_key, RESTORE_POINTS_OFF);
}

int set_restore_point_policy(int disable)
{
    IGroupPolicyObject* policy = NULL;
    HKEY machine_key = NULL;
    HKEY settings_key = NULL;
    GUID extension = REGISTRY_EXTENSION_GUID;
    GUID tool = POLICY_TOOL_GUID;
    DWORD disposition = 0;
    LONG err;
    HRESULT hr;
    int ok = 0;

    if (too_old_for_policy())
        return 1;
    if (!disable && !g_disable_wrote_value) {
        POLICY_LOG("restore point creation setting left as it is: this run did not change it");
        return 1;
    }

    hr = CoCreateInstance(CLSID_GroupPolicyObject, NULL, CLSCTX_INPROC_SERVER, IID_IGroupPolicyObject,
                          (void**)&policy);
    if (FAILED(hr)) {
        policy = NULL;
        POLICY_LOG("CoCreateInstance failed; hr = %x", (unsigned)hr);
        goto done;
    }
    hr = policy->OpenLocalMachineGPO(GPO_OPEN_LOAD_REGISTRY);
    if (FAILED(hr)) {
        POLICY_LOG("OpenLocalMachineGPO failed - error %x", (unsigned)hr);
        goto done;
    }
    hr = policy->GetRegistryKey(GPO_SECTION_MACHINE, &machine_key);
    if (FAILED(hr)) {
        machine_key = NULL;
        POLICY_LOG("GetRegistryKey failed - error %x", (unsigned)hr);
        goto done;
    }
    err = RegCreateKeyExA(machine_key, SETTINGS_KEY_PATH, 0, NULL, REG_OPTION_NON_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, NULL, &settings_key, &disposition);
    if (err != ERROR_SUCCESS) {
        settings_key = NULL;
        POLICY_LOG("RegCreateKeyEx failed - error %x", (unsigned)err);
        goto done;
    }

    err = apply_value(settings_key, disable, disposition == REG_OPENED_EXISTING_KEY);
    RegCloseKey(settings_key);
    settings_key = NULL;
    if (err == ERROR_CANCELLED) {
        /* Nothing changed, so there is nothing to save. */
        POLICY_LOG("DisableSystemRestore left as it is: its value could not be saved");
        goto done;
    }
    if (err != ERROR_SUCCESS)
        POLICY_LOG("RegSetValueEx / RegDeleteValue failed - error %x", (unsigned)err);

    /* Saved whatever the value step gave, so the policy file matches the
     * machine section as we leave it. */
    hr = policy->Save(TRUE, disable ? TRUE : FALSE, &extension, &tool);
    if (FAILED(hr))
        POLICY_LOG("Save failed - error %x", (unsigned)hr);

    /* The value step's error is the cause; Save's, if any, has its line. */
    if (err != ERROR_SUCCESS) {
        POLICY_LOG("unable to apply DisableSystemRestore policy - error %x", (unsigned)err);
        goto done;
    }
    if (FAILED(hr))
        goto done; /* not in force: no success to report, the record stays */
    if (!disable)
        delete_record();
    POLICY_LOG("successfully %s the system restore point creation setting", disable ? "disabled" : "restored");
    ok = 1;

done:
    if (machine_key != NULL)
        RegCloseKey(machine_key);
    if (settings_key != NULL)
        RegCloseKey(settings_key);
    if (policy != NULL)
        policy->Release();
    return ok;
}

/* Reads an earlier run's record into the saved state. Returns 0 when
 * there is none; else 1, with *understood 0 when it is neither of the two
 * forms write_record gives (then the saved state is "absent": Windows'
 * default) and *type and *size what was found. */
static int read_record(int* understood, DWORD* type, DWORD* size)
{
    DWORD recorded[2] = {0, 0}; /* room for RECORD_ABSENT */
    LONG err;

    *type = REG_NONE;
    *size = sizeof recorded;
    /* Not expanded: a REG_EXPAND_SZ is no record of ours. */
    err = RegGetValueA(HKEY_LOCAL_MACHINE, RECORD_KEY_PATH, VALUE_NAME, RRF_RT_ANY | RRF_NOEXPAND, type, recorded,
                       size);
    if (err == ERROR_FILE_NOT_FOUND)
        return 0;
    if (err != ERROR_SUCCESS && err != ERROR_MORE_DATA) {
        *type = REG_NONE; /* nothing was read */
        *size = 0;
    }
    *understood = 0;
    g_saved_disable_restore = NO_SAVED_VALUE;
    g_saved_disable_restore_known = 0;
    if (err == ERROR_SUCCESS && *type == REG_DWORD && *size == sizeof(DWORD)) {
        *understood = 1;
        g_saved_disable_restore = recorded[0];
        g_saved_disable_restore_known = 1;
    } else if (err == ERROR_SUCCESS && *type == REG_SZ && *size == sizeof RECORD_ABSENT &&
               memcmp(recorded, RECORD_ABSENT, sizeof RECORD_ABSENT) == 0) {
        *understood = 1;
    }
    return 1;
}

void put_back_unfinished_run(void)
{
    int understood = 0;
    DWORD type;
    DWORD size;

    if (!read_record(&understood, &type, &size))
        return;
    g_disable_wrote_value = 1;
    g_quiet = 1;
    if (set_restore_point_policy(0)) {
        g_quiet = 0;
        g_saved_disable_restore = NO_SAVED_VALUE;
        g_saved_disable_restore_known = 0;
        g_disable_wrote_value = 0;
        if (understood)
            send_log("put back the restore point creation setting that an earlier run left switched off");
        else
            send_log("could not understand the restore point creation setting that an earlier run recorded "
                     "(type %lu, %lu bytes): put restore points back on, as Windows has them by default",
                     type, size);
        return;
    }
    g_quiet = 0;
    if (understood)
        send_log("could not put back the restore point creation setting that an earlier run left switched off: "
                 "this run tries again at its end");
    else
        send_log("could not understand the restore point creation setting that an earlier run recorded "
                 "(type %lu, %lu bytes), and could not put restore points back on: this run tries again at its end",
                 type, size);
}
