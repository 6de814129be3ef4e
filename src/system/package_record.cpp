/*
 * The record of installed packages, in the registry. Each package is a
 * subkey of PACKAGES_KEY_PATH; its values are REG_SZ. Written with the
 * wide calls so that any INF name survives.
 */
#include "system/package_record.h"

#include "core/startup.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

const wchar_t* const PACKAGES_KEY_PATH = L"Software\\Tavrin\\tavrin-installer\\Packages";
const wchar_t* const RECORD_ORIGINAL_VALUE = L"OriginalInf";
const wchar_t* const RECORD_HARDWARE_ID_VALUE = L"HardwareId";
const wchar_t* const RECORD_THUMBPRINT_VALUE = L"SignerThumbprint";

const char* file_part(const char* path)
{
    const char* part = path;
    for (const char* p = path; *p != '\0'; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            part = p + 1;
    return part;
}

static LONG set_text(HKEY key, const wchar_t* value, const char* text)
{
    wchar_t* wide = utf8_to_wide(text != NULL ? text : "");
    LONG err = ERROR_NOT_ENOUGH_MEMORY;
    if (wide != NULL)
        err = RegSetValueExW(key, value, 0, REG_SZ, (const BYTE*)wide, (DWORD)((wcslen(wide) + 1) * sizeof(wchar_t)));
    free(wide);
    return err;
}

/* A value of a package's record and its UTF-8 text (NULL for ""). */
struct record_value {
    const wchar_t* name;
    const char* text;
};

/* Writes count values into the record of the package published as
 * published (a path or name): with make, the record is made when it is
 * not there; without, only a record that is there is written. The record
 * is what a later removal relies on, so it is flushed to disk. Returns 0
 * or the registry's error. */
static long write_record(const char* published, int make, const record_value* values, size_t count)
{
    wchar_t* name = utf8_to_wide(file_part(published));
    HKEY packages = NULL;
    HKEY key = NULL;
    LONG err = ERROR_NOT_ENOUGH_MEMORY;

    if (name == NULL || name[0] == L'\0')
        goto done;
    err = make ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, PACKAGES_KEY_PATH, 0, NULL, REG_OPTION_NON_VOLATILE,
                                 KEY_CREATE_SUB_KEY, NULL, &packages, NULL)
               : RegOpenKeyExW(HKEY_LOCAL_MACHINE, PACKAGES_KEY_PATH, 0, KEY_ENUMERATE_SUB_KEYS, &packages);
    if (err != ERROR_SUCCESS) {
        packages = NULL;
        goto done;
    }
    err = make ? RegCreateKeyExW(packages, name, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL, &key, NULL)
               : RegOpenKeyExW(packages, name, 0, KEY_SET_VALUE, &key);
    if (err != ERROR_SUCCESS) {
        key = NULL;
        goto done;
    }
    for (size_t i = 0; i < count && err == ERROR_SUCCESS; i++)
        err = set_text(key, values[i].name, values[i].text);
    if (err == ERROR_SUCCESS)
        err = RegFlushKey(key);

done:
    if (key != NULL)
        RegCloseKey(key);
    if (packages != NULL)
        RegCloseKey(packages);
    free(name);
    return err;
}

long record_package(const char* published, const char* original, const char* hardware_id)
{
    const record_value values[] = {{RECORD_ORIGINAL_VALUE, original}, {RECORD_HARDWARE_ID_VALUE, hardware_id}};
    return write_record(published, 1, values, sizeof values / sizeof values[0]);
}

long record_signer(const char* published, const char* thumbprint)
{
    const record_value values[] = {{RECORD_THUMBPRINT_VALUE, thumbprint}};
    return write_record(published, 0, values, sizeof values / sizeof values[0]);
}

/* A REG_SZ value of key as UTF-8 into out; "" when absent or not text. */
static void read_text(HKEY key, const wchar_t* value, char* out)
{
    wchar_t text[RECORD_TEXT_SIZE];
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = REG_NONE;

    out[0] = '\0';
    memset(text, 0, sizeof text);
    if (RegQueryValueExW(key, value, NULL, &type, (BYTE*)text, &size) != ERROR_SUCCESS || type != REG_SZ)
        return;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, (int)RECORD_TEXT_SIZE, NULL, NULL) == 0)
        out[0] = '\0';
}

static int same_text(const char* a, const char* b)
{
    return a[0] != '\0' && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

int find_package_records(const char* name, package_record* found, int max, long* error)
{
    HKEY packages = NULL;
    LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PACKAGES_KEY_PATH, 0, KEY_READ, &packages);
    int count = 0;

    *error = 0;
    if (err == ERROR_FILE_NOT_FOUND)
        return 0;
    if (err != ERROR_SUCCESS) {
        *error = err;
        return -1;
    }
    for (DWORD index = 0; count < max; index++) {
        wchar_t subkey[RECORD_TEXT_SIZE];
        DWORD length = RECORD_TEXT_SIZE;
        HKEY key;
        package_record* r = &found[count];

        err = RegEnumKeyExW(packages, index, subkey, &length, NULL, NULL, NULL, NULL);
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err != ERROR_SUCCESS) {
            *error = err;
            count = -1;
            break;
        }
        if (RegOpenKeyExW(packages, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            continue;
        memset(r, 0, sizeof *r);
        if (WideCharToMultiByte(CP_UTF8, 0, subkey, -1, r->published, (int)RECORD_TEXT_SIZE, NULL, NULL) == 0)
            r->published[0] = '\0';
        read_text(key, RECORD_ORIGINAL_VALUE, r->original);
        read_text(key, RECORD_HARDWARE_ID_VALUE, r->hardware_id);
        read_text(key, RECORD_THUMBPRINT_VALUE, r->thumbprint);
        RegCloseKey(key);
        if (same_text(r->published, name) || same_text(r->original, name) || same_text(r->hardware_id, name))
            count++;
    }
    RegCloseKey(packages);
    return count;
}

long delete_package_record(const char* published)
{
    wchar_t* name = utf8_to_wide(published);
    HKEY packages = NULL;
    LONG err = ERROR_NOT_ENOUGH_MEMORY;

    if (name != NULL) {
        err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PACKAGES_KEY_PATH, 0, KEY_ALL_ACCESS, &packages);
        if (err == ERROR_SUCCESS) {
            err = RegDeleteKeyW(packages, name);
            if (err == ERROR_SUCCESS)
                RegFlushKey(packages);
            RegCloseKey(packages);
        }
    }
    free(name);
    return err;
}
