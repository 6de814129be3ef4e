/*
 * Stand-in setupapi.dll: a staging that fails and a USB device list that
 * the test makes up, for what Wine never gives (its staging does not fail
 * as "device not detected", its property writes do not fail). Exports the
 * installer's own setupapi imports, plus CM_Get_Device_IDA through which
 * the stand-in cfgmgr32 names the devices. Scripted through TAVRIN_SETUPAPI:
 *   copy_error=N    SetupCopyOEMInfW fails with N (default: it succeeds
 *                   and names C:\windows\inf\oem7.inf)
 *   list_error=N    SetupDiGetClassDevsA fails with N
 *   devK=ID|HWID,HWID|FLAGS[|refuse]
 *                   device K, for K = 0, 1, ... up to the first gap: its
 *                   instance id, hardware ids, configuration flags ("-":
 *                   none, their read fails with 13); with "refuse" writing
 *                   its flags fails with 5
 *   record=PATH     one line per call that matters (not the reads)
 */
/* Our own definitions of the functions the headers declare as imports. */
#define _SETUPAPI_
#define _CFGMGR32_
#include "standin_script.h"

#include <cfgmgr32.h>
#include <setupapi.h>

static const char* const SCRIPT = "TAVRIN_SETUPAPI";
// Device K gets DevInst 0x100 + K, so device 2 is 0x102 and a zeroed SP_DEVINFO_DATA names none of
// the devices.
static const DWORD FIRST_DEVINST = 0x100;

// One scripted device. script_device fills it from the script; a successful write of the
// configuration flags changes it afterwards, so later reads see the new flags.
struct fake_device {
    char id[256];
    char hardware_ids[512]; /* the multi-string, as the registry holds it */
    // In bytes, with both closing NULs. 0 means the script gave no hardware id field, and reading
    // the property then fails.
    DWORD hardware_ids_size;
    // Tells "no flags value" apart from a value of 0, which reads back normally.
    int has_flags;
    DWORD flags;
    int refuses_write;
};

// The one device list of the process; its address serves as the HDEVINFO. Each successful
// SetupDiGetClassDevsA fills it anew, which drops flags written before. Nothing locks it.
static struct {
    fake_device devices[16];
    DWORD count;
} g_list;

/* Device K of the script into d; 0 when the script has no such device. */
static int script_device(DWORD k, fake_device* d)
{
    char key[16], value[1024];
    // A field that stays NULL was absent from the script, which the tests below rely on.
    char* field[4] = {NULL, NULL, NULL, NULL};
    snprintf(key, sizeof key, "dev%lu", k);
    if (!script_value(SCRIPT, key, value, sizeof value))
        return 0;
    field[0] = value;
    // Cuts value in place at each '|'. "A|H1,H2|0x40" gives "A", "H1,H2" and "0x40", with field[3]
    // left NULL; the loop stops at the first missing field.
    for (int i = 1; i < 4 && field[i - 1] != NULL; i++) {
        field[i] = strchr(field[i - 1], '|');
        if (field[i] != NULL)
            *field[i]++ = '\0';
    }
    // Clears what an earlier listing left in the slot, and supplies the zero bytes that close the
    // multi-string below.
    memset(d, 0, sizeof *d);
    snprintf(d->id, sizeof d->id, "%s", field[0]);
    if (field[1] != NULL) {
        size_t n = strlen(field[1]);
        memcpy(d->hardware_ids, field[1], n);
        for (size_t i = 0; i < n; i++)
            if (d->hardware_ids[i] == ',')
                d->hardware_ids[i] = '\0';
        // "AB,CD" has n = 5 and becomes AB, NUL, CD; the two zero bytes after it end the last
        // string and the whole list, so the size is 7.
        d->hardware_ids_size = (DWORD)n + 2;
    }
    d->has_flags = field[2] != NULL && strcmp(field[2], "-") != 0;
    // Base 0 takes decimal or 0x hex.
    d->flags = d->has_flags ? strtoul(field[2], NULL, 0) : 0;
    d->refuses_write = field[3] != NULL && strcmp(field[3], "refuse") == 0;
    return 1;
}

// Maps a caller's list and DevInst back to the device, or NULL for a foreign list, missing data or
// a DevInst outside the current count. Testing the lower bound first keeps the unsigned
// subtraction from wrapping.
static fake_device* device_of(HDEVINFO list, const SP_DEVINFO_DATA* data)
{
    if (list != (HDEVINFO)&g_list || data == NULL || data->DevInst < FIRST_DEVINST ||
        data->DevInst - FIRST_DEVINST >= g_list.count)
        return NULL;
    return &g_list.devices[data->DevInst - FIRST_DEVINST];
}

extern "C" __declspec(dllexport) BOOL WINAPI SetupCopyOEMInfW(PCWSTR source, PCWSTR media, DWORD media_type,
                                                              DWORD style, PWSTR destination, DWORD size,
                                                              PDWORD required, PWSTR* file_part)
{
    static const wchar_t STAGED[] = L"C:\\windows\\inf\\oem7.inf";
    char path[1024], line[1400];
    DWORD error = script_number(SCRIPT, "copy_error", 0);

    script_utf8(source, path, sizeof path);
    snprintf(line, sizeof line, "SetupCopyOEMInfW source=%s media=%s type=%lu style=%lu size=%lu", path,
             media == NULL ? "null" : "set", media_type, style, size);
    // Recorded before the outcome is decided, so a call that is made to fail still leaves its
    // line.
    script_record(SCRIPT, line);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    // Counted in characters with the NUL, 24 here, and set before the size check so that a caller
    // whose buffer is too small learns what it needs.
    if (required != NULL)
        *required = (DWORD)(sizeof STAGED / sizeof STAGED[0]);
    if (destination == NULL || size < sizeof STAGED / sizeof STAGED[0]) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(destination, STAGED, sizeof STAGED);
    // "C:\windows\inf\" is 15 characters long, so this points at "oem7.inf" inside the caller's
    // own buffer.
    if (file_part != NULL)
        *file_part = destination + 15;
    return TRUE;
}

// Class, enumerator and flags are recorded but filter nothing: the list holds the scripted devices
// whatever is asked for.
extern "C" __declspec(dllexport) HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, PCSTR enumerator,
                                                                      HWND parent, DWORD flags)
{
    char line[400];
    DWORD error = script_number(SCRIPT, "list_error", 0);

    snprintf(line, sizeof line, "SetupDiGetClassDevsA class=%s enumerator=%s parent=%s flags=%lu",
             class_guid == NULL ? "null" : "set", enumerator == NULL ? "(null)" : enumerator,
             parent == NULL ? "null" : "set", flags);
    script_record(SCRIPT, line);
    if (error != 0) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    g_list.count = 0;
    // The count grows only once a slot is filled, so it never covers a half-made device. With dev0
    // and dev2 but no dev1 the list has one device; dev16 and above are not read.
    while (g_list.count < 16 && script_device(g_list.count, &g_list.devices[g_list.count]))
        g_list.count++;
    return (HDEVINFO)&g_list;
}

extern "C" __declspec(dllexport) BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index,
                                                                   PSP_DEVINFO_DATA data)
{
    // The caller must set cbSize before the call, as with the real function.
    if (list != (HDEVINFO)&g_list || data == NULL || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (index >= g_list.count) {
        // The error by which an enumerating caller tells the end of the list from a failure.
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    memset(&data->ClassGuid, 0, sizeof data->ClassGuid);
    // The link to the other calls: device_of and CM_Get_Device_IDA find the device by this number
    // alone.
    data->DevInst = FIRST_DEVINST + index;
    data->Reserved = 0;
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO list,
                                                                               PSP_DEVINFO_DATA data,
                                                                               DWORD property, PDWORD type,
                                                                               PBYTE buffer, DWORD size,
                                                                               PDWORD required)
{
    fake_device* d = device_of(list, data);
    const void* value = NULL;
    DWORD value_size = 0, value_type = 0;

    if (d == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (property == SPDRP_HARDWAREID && d->hardware_ids_size > 0) {
        value = d->hardware_ids;
        value_size = d->hardware_ids_size;
        value_type = REG_MULTI_SZ;
    } else if (property == SPDRP_CONFIGFLAGS && d->has_flags) {
        value = &d->flags;
        value_size = sizeof d->flags;
        value_type = REG_DWORD;
    } else {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Type and size are given even when the buffer is missing or too small, so a first call with
    // NULL can ask for the size.
    if (type != NULL)
        *type = value_type;
    if (required != NULL)
        *required = value_size;
    if (buffer == NULL || size < value_size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, value, value_size);
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI SetupDiSetDeviceRegistryPropertyA(HDEVINFO list,
                                                                               PSP_DEVINFO_DATA data,
                                                                               DWORD property, const BYTE* buffer,
                                                                               DWORD size)
{
    fake_device* d = device_of(list, data);
    char line[600];
    DWORD value = 0;

    if (d == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A missing or short buffer is recorded as value 0, beside the size the caller passed.
    if (buffer != NULL && size >= sizeof value)
        memcpy(&value, buffer, sizeof value);
    snprintf(line, sizeof line, "SetupDiSetDeviceRegistryPropertyA device=%s property=%lu value=0x%lX size=%lu%s",
             d->id, property, value, size, d->refuses_write ? " -> refused" : "");
    script_record(SCRIPT, line);
    // Comes after the record, so the test sees the refused attempt; the stored flags stay as they
    // were.
    if (d->refuses_write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Other properties or sizes succeed without storing anything. A device scripted without flags
    // gains them here, and its next read succeeds.
    if (property == SPDRP_CONFIGFLAGS && size == sizeof value) {
        d->has_flags = 1;
        d->flags = value;
    }
    return TRUE;
}

// Frees nothing, since the list is static; its devices stay in place until the next listing.
extern "C" __declspec(dllexport) BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO list)
{
    script_record(SCRIPT, list == (HDEVINFO)&g_list ? "SetupDiDestroyDeviceInfoList" :
                                                      "SetupDiDestroyDeviceInfoList of an unknown list");
    if (list != (HDEVINFO)&g_list) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Takes no list handle, so it answers from whatever SetupDiGetClassDevsA listed last; before any
// listing the count is 0 and every devinst is refused.
extern "C" __declspec(dllexport) CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST devinst, PSTR buffer, ULONG size,
                                                                   ULONG flags)
{
    (void)flags;
    if (devinst < FIRST_DEVINST || devinst - FIRST_DEVINST >= g_list.count)
        return CR_INVALID_DEVNODE;
    // An id of 10 characters needs a size of at least 11, for the NUL.
    if (buffer == NULL || size <= strlen(g_list.devices[devinst - FIRST_DEVINST].id))
        return CR_BUFFER_SMALL;
    snprintf(buffer, size, "%s", g_list.devices[devinst - FIRST_DEVINST].id);
    return CR_SUCCESS;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    // Thread attaches and detaches also arrive here; without this test each would add another line
    // to the load record.
    if (reason == DLL_PROCESS_ATTACH)
        record_load(instance);
    return TRUE;
}
