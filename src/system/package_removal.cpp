/*
 * Package removal. Where the system has DiUninstallDriverW (Windows 10
 * 1903 and later) one call takes the driver off every device that uses
 * the package, each then installed with the next best driver or none, and
 * removes the package from the store. Elsewhere, and when the devices are
 * to keep the driver, the devices are found by their driver key's InfPath,
 * each removed through its class installer (DIF_REMOVE) so that Plug and
 * Play installs it afresh, and SetupUninstallOEMInfW with
 * SUOI_FORCEDELETE takes the package out of the store even while devices
 * use it. Only names that a package record holds are ever passed on.
 */
#include "system/package_removal.h"

#include "core/install_error.h"
#include "core/pipe_channel.h"
#include "core/startup.h"
#include "system/device_node.h"
#include "system/package_record.h"
#include "system/signer_trust.h"

#include <windows.h>
#include <setupapi.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

const DWORD DEVICE_TEXT_SIZE = 1024;

struct device_view {
    char instance_id[DEVICE_TEXT_SIZE]; /* UTF-8 */
    char inf_path[DEVICE_TEXT_SIZE];    /* its driver's published INF name; "" without a driver */
    wchar_t hardware_ids[DEVICE_TEXT_SIZE]; /* REG_MULTI_SZ */
};

static int same_text(const char* a, const char* b)
{
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

static void to_utf8(const wchar_t* text, char* out, int size)
{
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL) == 0)
        out[0] = '\0';
}

/* What the device's registry says of it. */
static void view_device(HDEVINFO devices, SP_DEVINFO_DATA* device, device_view* view)
{
    wchar_t text[DEVICE_TEXT_SIZE];
    DWORD size = 0;
    DWORD type = REG_NONE;
    HKEY driver_key;

    memset(view, 0, sizeof *view);
    memset(text, 0, sizeof text);
    if (SetupDiGetDeviceInstanceIdW(devices, device, text, DEVICE_TEXT_SIZE - 1, NULL))
        to_utf8(text, view->instance_id, (int)DEVICE_TEXT_SIZE);
    if (!SetupDiGetDeviceRegistryPropertyW(devices, device, SPDRP_HARDWAREID, &type, (BYTE*)view->hardware_ids,
                                           sizeof view->hardware_ids - 2 * sizeof(wchar_t), NULL) ||
        type != REG_MULTI_SZ)
        memset(view->hardware_ids, 0, sizeof view->hardware_ids);
    driver_key = SetupDiOpenDevRegKey(devices, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE);
    if (driver_key == INVALID_HANDLE_VALUE)
        return;
    memset(text, 0, sizeof text);
    size = sizeof text - sizeof(wchar_t);
    if (RegQueryValueExW(driver_key, L"InfPath", NULL, &type, (BYTE*)text, &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        to_utf8(text, view->inf_path, (int)DEVICE_TEXT_SIZE);
    RegCloseKey(driver_key);
}

static int has_hardware_id(const device_view* view, const char* hardware_id)
{
    for (const wchar_t* id = view->hardware_ids; *id != L'\0'; id += wcslen(id) + 1) {
        char text[DEVICE_TEXT_SIZE];
        to_utf8(id, text, (int)DEVICE_TEXT_SIZE);
        if (same_text(text, hardware_id))
            return 1;
    }
    return 0;
}

/* "<Windows>\INF\<name>" as UTF-16 into out; 1 when it fits. */
static int inf_folder_path(const wchar_t* name, wchar_t* out, size_t count)
{
    UINT length = GetWindowsDirectoryW(out, (UINT)count);
    size_t name_length = wcslen(name);

    if (length == 0 || length + 5 + name_length >= count)
        return 0;
    wmemcpy(out + length, L"\\INF\\", 6); /* with its terminator, which the name overwrites */
    wmemcpy(out + length + 5, name, name_length + 1);
    return 1;
}

/* 1 when the system's INF folder holds the published INF name. */
static int in_inf_folder(const char* name)
{
    wchar_t* wide = utf8_to_wide(name);
    wchar_t path[MAX_PATH];
    int found = wide != NULL && inf_folder_path(wide, path, MAX_PATH) &&
                GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    free(wide);
    return found;
}

/* A plain INF file name, nothing that reaches outside the INF folder. */
static int plain_inf_name(const char* name)
{
    size_t length = strlen(name);
    return length > 4 && strpbrk(name, "\\/:") == NULL && strcmp(name, file_part(name)) == 0 &&
           same_text(name + length - 4, ".inf");
}

/* The refusal of a name that names no package of ours: a package or a
 * driver that is there, but not ours, or nothing at all. */
static int refuse_name(const char* name)
{
    HDEVINFO devices;

    if (plain_inf_name(name) && in_inf_folder(name)) {
        send_log("The driver package %s was not installed by tavrin-installer: it was left in place.", name);
        return RC_PACKAGE_NOT_OURS;
    }
    devices = SetupDiGetClassDevsW(NULL, NULL, NULL, DIGCF_ALLCLASSES);
    if (devices != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device;
        static device_view view;
        int found = 0;

        device.cbSize = sizeof device;
        for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(devices, i, &device); i++) {
            view_device(devices, &device, &view);
            found = view.inf_path[0] != '\0' && has_hardware_id(&view, name);
        }
        SetupDiDestroyDeviceInfoList(devices);
        if (found) {
            send_log("The driver %s of the device with %s was not installed by tavrin-installer: it was left in place.",
                     view.inf_path, name);
            return RC_PACKAGE_NOT_OURS;
        }
    }
    send_log("No driver package matches %s (a published INF name, an original INF name or a hardware id): "
             "nothing was removed.",
             name);
    return RC_PACKAGE_NOT_FOUND;
}

/* Each device whose driver comes from the published INF: told that it
 * keeps it, or removed so that Plug and Play installs it afresh without
 * the package. Returns how many were removed. */
static int leave_devices(const char* published, int keep_devices)
{
    HDEVINFO devices = SetupDiGetClassDevsW(NULL, NULL, NULL, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA device;
    static device_view view;
    int removed = 0;

    if (devices == INVALID_HANDLE_VALUE) {
        send_log("could not list the devices that use %s - error %lu", published, GetLastError());
        return 0;
    }
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); i++) {
        BOOL ok;

        view_device(devices, &device, &view);
        if (view.inf_path[0] == '\0' || !same_text(view.inf_path, published))
            continue;
        if (keep_devices) {
            send_log("device %s keeps the driver of %s until it is installed again", view.instance_id, published);
            continue;
        }
        /* Through the class installer, so that class and co-installers
         * take part (SetupDiRemoveDevice is DIF_REMOVE's default). */
        ok = SetupDiCallClassInstaller(DIF_REMOVE, devices, &device);
        if (ok) {
            send_log("removed device %s and its driver", view.instance_id);
            removed++;
        } else {
            send_log("could not remove device %s - error 0x%lX", view.instance_id, GetLastError());
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return removed;
}

/* Takes the package out of the store (and off its devices, unless they
 * keep it); *removed says how many devices were removed. Returns 1, or 0
 * with *error the failing call's error. */
static int uninstall(const char* published, int keep_devices, int* removed, DWORD* error)
{
    wchar_t* name = utf8_to_wide(published);
    wchar_t path[MAX_PATH];
    int ok = 0;

    *error = ERROR_NOT_ENOUGH_MEMORY;
    if (name == NULL)
        return 0;
    if (!keep_devices && fn_DiUninstallDriverW != NULL && inf_folder_path(name, path, MAX_PATH)) {
        BOOL reboot = FALSE;
        ok = fn_DiUninstallDriverW(NULL, path, 0, &reboot);
        *error = GetLastError();
        if (ok && reboot)
            send_log("Windows must restart to finish removing the driver of the devices that used %s", published);
    } else {
        *removed = leave_devices(published, keep_devices);
        ok = SetupUninstallOEMInfW(name, SUOI_FORCEDELETE, NULL);
        *error = GetLastError();
    }
    free(name);
    return ok;
}

/* Removes one recorded package; its record goes once it has left the store. */
static int remove_recorded(const package_record* record, int keep_devices)
{
    DWORD error = 0;
    long err;
    int removed = 0;

    send_log("Removing driver package %s (%s, for %s) - please wait...", record->published, record->original,
             record->hardware_id[0] != '\0' ? record->hardware_id : "no hardware id");
    send_code(MSG_BUSY_BEGIN);
    if (!in_inf_folder(record->published)) {
        send_code(MSG_BUSY_END);
        send_log("%s is no longer in the driver store: only its record is removed", record->published);
    } else {
        int ok = uninstall(record->published, keep_devices, &removed, &error);
        send_code(MSG_BUSY_END);
        if (!ok)
            return translate_install_error(error, record->published);
        send_log("driver package %s removed from the driver store", record->published);
        /* Devices removed come back with what the store has now. */
        if (removed > 0)
            reenumerate_device(NULL);
    }
    /* What this project trusted for the package goes with it. */
    if (record->thumbprint[0] != '\0' && !untrust_signer(record->thumbprint)) {
        send_log("the record of %s is kept for the signer still trusted", record->published);
        return RC_UNHANDLED;
    }
    err = delete_package_record(record->published);
    if (err != ERROR_SUCCESS)
        send_log("could not remove the record of %s - error %ld", record->published, err);
    return RC_SUCCESS;
}

int remove_package(const char* name, int keep_devices)
{
    static package_record records[RECORDS_MATCHED_MAX];
    long error = 0;
    int count = find_package_records(name, records, RECORDS_MATCHED_MAX, &error);
    int result = RC_SUCCESS;

    if (count < 0) {
        send_log("could not read the records of installed driver packages - error %ld", error);
        return RC_UNHANDLED;
    }
    if (count == 0)
        return refuse_name(name);
    for (int i = 0; i < count; i++) {
        int one = remove_recorded(&records[i], keep_devices);
        if (result == RC_SUCCESS)
            result = one;
    }
    return result;
}
