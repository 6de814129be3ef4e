/*
 * usb_device_tool: puts a USB device into the Wine prefix as the USB hub
 * driver would report it, or takes it out again, so that a test has a
 * device to list and to install a driver for (Wine has no USB devices).
 *   usb_device_tool add INSTANCE_ID HARDWARE_ID DESCRIPTION
 *   usb_device_tool remove INSTANCE_ID
 * Exit code 0 when done; 1 with the failing call on stderr.
 */
#include <windows.h>

#include <devguid.h>
#include <setupapi.h>
#include <stdio.h>
#include <string.h>

static int fail(const char* call)
{
    fprintf(stderr, "usb_device_tool: %s failed: error %lu\n", call, GetLastError());
    return 1;
}

static int remove_device(const wchar_t* instance_id)
{
    int rc = 0;
    SP_DEVINFO_DATA d;
    HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);

    if (list == INVALID_HANDLE_VALUE)
        return fail("SetupDiCreateDeviceInfoList");
    d.cbSize = sizeof d;
    if (SetupDiOpenDeviceInfoW(list, instance_id, NULL, 0, &d) && !SetupDiRemoveDevice(list, &d))
        rc = fail("SetupDiRemoveDevice");
    SetupDiDestroyDeviceInfoList(list);
    return rc;
}

static int add_device(const wchar_t* instance_id, const wchar_t* hardware_id, const wchar_t* description)
{
    int rc = 1;
    GUID usb = GUID_DEVCLASS_USB;
    SP_DEVINFO_DATA d;
    wchar_t ids[512] = L"";
    HDEVINFO list;
    size_t length = wcslen(hardware_id);

    if (length + 2 > sizeof ids / sizeof ids[0]) {
        fprintf(stderr, "usb_device_tool: the hardware id is too long\n");
        return 1;
    }
    memcpy(ids, hardware_id, length * sizeof(wchar_t)); /* REG_MULTI_SZ: its two NULs are there */
    if (remove_device(instance_id) != 0) /* left from an earlier run */
        return 1;
    list = SetupDiCreateDeviceInfoList(&usb, NULL);
    if (list == INVALID_HANDLE_VALUE)
        return fail("SetupDiCreateDeviceInfoList");
    d.cbSize = sizeof d;
    if (!SetupDiCreateDeviceInfoW(list, instance_id, &usb, description, NULL, 0, &d))
        fail("SetupDiCreateDeviceInfoW");
    else if (!SetupDiRegisterDeviceInfo(list, &d, 0, NULL, NULL, NULL))
        fail("SetupDiRegisterDeviceInfo");
    else if (!SetupDiSetDeviceRegistryPropertyW(list, &d, SPDRP_HARDWAREID, (const BYTE*)ids,
                                                (DWORD)((length + 2) * sizeof(wchar_t))))
        fail("SetupDiSetDeviceRegistryPropertyW");
    else
        rc = 0;
    SetupDiDestroyDeviceInfoList(list);
    return rc;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc == 5 && wcscmp(argv[1], L"add") == 0)
        return add_device(argv[2], argv[3], argv[4]);
    if (argc == 3 && wcscmp(argv[1], L"remove") == 0)
        return remove_device(argv[2]);
    fprintf(stderr, "usage: usb_device_tool add INSTANCE_ID HARDWARE_ID DESCRIPTION | remove INSTANCE_ID\n");
    return 2;
}
