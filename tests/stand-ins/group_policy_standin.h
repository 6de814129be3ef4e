/*
 * For tests that run the restore-point policy against the stand-in group
 * policy object (group_policy.cpp): registering it as the prefix's class
 * (Wine has none, so without it CoCreateInstance gives 0x80040154), and
 * preparing and reading the policy value below the key it hands out as the
 * machine section; and the installer's own record of a saved setting in
 * HKLM, which a killed run leaves behind. Registration is prefix-wide:
 * tests that register it share a lock with every other run of the
 * installer.
 */
#ifndef TAVRIN_TESTS_GROUP_POLICY_STANDIN_H
#define TAVRIN_TESTS_GROUP_POLICY_STANDIN_H

#include <windows.h>
#include <stdio.h>
#include <string>

const wchar_t* const GROUP_POLICY_CLASS_KEY = L"Software\\Classes\\CLSID\\{EA502722-A23D-11D1-A7D3-0000F87571E3}";
const char* const POLICY_SETTINGS_PATH = "Software\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings";
const char* const POLICY_VALUE_NAME = "DisableSystemRestore";
const char* const RECORD_COMPANY_KEY = "Software\\Tavrin";
const char* const RECORD_KEY = "Software\\Tavrin\\tavrin-installer";

/* Registers dll as the in-process server of the group policy class. */
inline bool register_group_policy_standin(const std::wstring& dll)
{
    HKEY key;
    std::wstring path = std::wstring(GROUP_POLICY_CLASS_KEY) + L"\\InprocServer32";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != 0)
        return false;
    LONG a = RegSetValueExW(key, NULL, 0, REG_SZ, (const BYTE*)dll.c_str(), (DWORD)((dll.size() + 1) * sizeof(wchar_t)));
    LONG b = RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, (const BYTE*)L"Apartment", sizeof L"Apartment");
    RegCloseKey(key);
    return a == 0 && b == 0;
}

/* Back to Wine's own state: the class is not registered. */
inline void unregister_group_policy_standin()
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, GROUP_POLICY_CLASS_KEY);
}

enum policy_kind { NO_SETTINGS_KEY, NO_VALUE, DWORD_VALUE, EIGHT_BYTES, FOUR_BYTES, QWORD_VALUE };
struct policy_value {
    policy_kind kind;
    DWORD number;
};

/* Makes HKCU\machine_path afresh (removed entirely for NO_SETTINGS_KEY)
 * with the settings key and value below it as v says. */
inline void put_policy_value(const std::string& machine_path, policy_value v)
{
    RegDeleteTreeA(HKEY_CURRENT_USER, machine_path.c_str());
    if (v.kind == NO_SETTINGS_KEY)
        return;
    HKEY key;
    std::string path = machine_path + "\\" + POLICY_SETTINGS_PATH;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != 0)
        return;
    static const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (v.kind == DWORD_VALUE)
        RegSetValueExA(key, POLICY_VALUE_NAME, 0, REG_DWORD, (const BYTE*)&v.number, sizeof v.number);
    else if (v.kind == EIGHT_BYTES)
        RegSetValueExA(key, POLICY_VALUE_NAME, 0, REG_BINARY, eight, sizeof eight);
    else if (v.kind == FOUR_BYTES)
        RegSetValueExA(key, POLICY_VALUE_NAME, 0, REG_BINARY, eight, 4);
    else if (v.kind == QWORD_VALUE)
        RegSetValueExA(key, POLICY_VALUE_NAME, 0, REG_QWORD, eight, sizeof eight);
    RegCloseKey(key);
}

/* "no settings key", "no value", "REG_DWORD 0x1" or "type 3, 8 bytes". */
inline std::string read_policy_value(const std::string& machine_path)
{
    HKEY key;
    std::string path = machine_path + "\\" + POLICY_SETTINGS_PATH;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != 0)
        return "no settings key";
    BYTE data[64];
    DWORD type = 0, size = sizeof data;
    LONG err = RegQueryValueExA(key, POLICY_VALUE_NAME, NULL, &type, data, &size);
    RegCloseKey(key);
    char text[64];
    if (err == ERROR_FILE_NOT_FOUND)
        return "no value";
    if (err != 0)
        snprintf(text, sizeof text, "read error %ld", err);
    else if (type == REG_DWORD && size == 4)
        snprintf(text, sizeof text, "REG_DWORD 0x%lx", *(const DWORD*)data);
    else
        snprintf(text, sizeof text, "type %lu, %lu bytes", type, size);
    return text;
}

inline std::string describe_policy_value(policy_value v)
{
    static const char* const names[] = {"no settings key", "no value", NULL, "type 3, 8 bytes", "type 3, 4 bytes",
                                        "type 11, 8 bytes"};
    char text[32];
    if (v.kind != DWORD_VALUE)
        return names[v.kind];
    snprintf(text, sizeof text, "REG_DWORD 0x%lx", v.number);
    return text;
}

/* The installer's record: "no record", "REG_DWORD 0x0" for a saved number,
 * "REG_SZ absent" for a saved "no value". */
inline std::string read_installer_record()
{
    char data[64] = {0};
    DWORD type = 0, size = sizeof data - 1;
    LONG err = RegGetValueA(HKEY_LOCAL_MACHINE, RECORD_KEY, POLICY_VALUE_NAME, RRF_RT_ANY, &type, data, &size);
    char text[96];
    if (err == ERROR_FILE_NOT_FOUND)
        return "no record";
    if (err != 0)
        snprintf(text, sizeof text, "read error %ld", err);
    else if (type == REG_DWORD && size == 4)
        snprintf(text, sizeof text, "REG_DWORD 0x%lx", *(const DWORD*)data);
    else if (type == REG_SZ)
        snprintf(text, sizeof text, "REG_SZ %s", data);
    else
        snprintf(text, sizeof text, "type %lu, %lu bytes", type, size);
    return text;
}

/* What the installer records for a value it found before the run. */
inline std::string describe_record(policy_value v)
{
    char text[32];
    if (v.kind != DWORD_VALUE)
        return "REG_SZ absent";
    snprintf(text, sizeof text, "REG_DWORD 0x%lx", v.number);
    return text;
}

/* Leaves a record as a killed run would (a number, or "absent" when v
 * is not a REG_DWORD). */
inline void put_installer_record(policy_value v)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RECORD_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != 0)
        return;
    if (v.kind == DWORD_VALUE)
        RegSetValueExA(key, POLICY_VALUE_NAME, 0, REG_DWORD, (const BYTE*)&v.number, sizeof v.number);
    else
        RegSetValueExA(key, POLICY_VALUE_NAME, 0, REG_SZ, (const BYTE*)"absent", sizeof "absent");
    RegCloseKey(key);
}

/* Leaves a record of any type and bytes, as something other than a run
 * of the installer could. */
inline void put_raw_installer_record(DWORD type, const std::string& bytes)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RECORD_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != 0)
        return;
    RegSetValueExA(key, POLICY_VALUE_NAME, 0, type, (const BYTE*)bytes.data(), (DWORD)bytes.size());
    RegCloseKey(key);
}

/* No record, and no company key either: as on a machine never used. */
inline void remove_installer_record()
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, RECORD_COMPANY_KEY);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, RECORD_COMPANY_KEY);
}

#endif
