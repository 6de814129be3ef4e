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
 * no call ends the run.
 */
#include "system/restore_point.h"

#include "core/pipe_channel.h"

#include <windows.h>
#include <objbase.h>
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

/* The value step; returns the set or delete call's result, or
 * ERROR_CANCELLED when the old value could not be saved and was left.
 * Only the first disable call that finds the key in place reads what was
 * there. */
static LONG apply_value(HKEY settings_key, int disable, int key_existed)
{
    LONG err;

    if (!disable) {
        if (!g_saved_disable_restore_known)
            return RegDeleteValueA(settings_key, VALUE_NAME);
        return set_value(settings_key, g_saved_disable_restore);
    }
    if (key_existed && !g_saved_disable_restore_known && !g_disable_wrote_value &&
        !save_previous_value(settings_key))
        return ERROR_CANCELLED;
    err = set_value(settings_key, RESTORE_POINTS_OFF);
    if (err == ERROR_SUCCESS)
        g_disable_wrote_value = 1;
    return err;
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
        send_log("restore point creation setting left as it is: this run did not change it");
        return 1;
    }

    hr = CoCreateInstance(CLSID_GroupPolicyObject, NULL, CLSCTX_INPROC_SERVER, IID_IGroupPolicyObject,
                          (void**)&policy);
    if (FAILED(hr)) {
        policy = NULL;
        send_log("CoCreateInstance failed; hr = %x", (unsigned)hr);
        goto done;
    }
    hr = policy->OpenLocalMachineGPO(GPO_OPEN_LOAD_REGISTRY);
    if (FAILED(hr)) {
        send_log("OpenLocalMachineGPO failed - error %x", (unsigned)hr);
        goto done;
    }
    hr = policy->GetRegistryKey(GPO_SECTION_MACHINE, &machine_key);
    if (FAILED(hr)) {
        machine_key = NULL;
        send_log("GetRegistryKey failed - error %x", (unsigned)hr);
        goto done;
    }
    err = RegCreateKeyExA(machine_key, SETTINGS_KEY_PATH, 0, NULL, REG_OPTION_NON_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, NULL, &settings_key, &disposition);
    if (err != ERROR_SUCCESS) {
        settings_key = NULL;
        send_log("RegCreateKeyEx failed - error %x", (unsigned)err);
        goto done;
    }

    err = apply_value(settings_key, disable, disposition == REG_OPENED_EXISTING_KEY);
    RegCloseKey(settings_key);
    settings_key = NULL;
    if (err == ERROR_CANCELLED) {
        /* Nothing changed, so there is nothing to save. */
        send_log("DisableSystemRestore left as it is: its value could not be saved");
        goto done;
    }
    if (err != ERROR_SUCCESS)
        send_log("RegSetValueEx / RegDeleteValue failed - error %x", (unsigned)err);

    /* Saved whatever the value step gave, so the policy file matches the
     * machine section as we leave it. */
    hr = policy->Save(TRUE, disable ? TRUE : FALSE, &extension, &tool);
    if (FAILED(hr))
        send_log("Save failed - error %x", (unsigned)hr);

    /* The value step's error is the cause; Save's, if any, has its line. */
    if (err != ERROR_SUCCESS) {
        send_log("unable to apply DisableSystemRestore policy - error %x", (unsigned)err);
        goto done;
    }
    if (FAILED(hr))
        goto done; /* not in force: no success to report */
    send_log("successfully %s the system restore point creation setting", disable ? "disabled" : "restored");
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
