/*
 * Shared by the stand-in DLLs: each reads its script from one environment
 * variable ("key=value;key=value") that the test sets for the installer's
 * process, and appends what it was called with to the file named by the
 * script's "record" key, one line per call, in UTF-8. Each also notes
 * where it was loaded from in the file named by TAVRIN_LOADED.
 */
#ifndef TAVRIN_TESTS_STANDIN_SCRIPT_H
#define TAVRIN_TESTS_STANDIN_SCRIPT_H

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The value of key in the script held by variable, into out; 0 if absent. */
static int script_value(const char* variable, const char* key, char* out, size_t size)
{
    char script[4096];
    DWORD n = GetEnvironmentVariableA(variable, script, sizeof script);
    size_t key_len = strlen(key);
    if (n == 0 || n >= sizeof script)
        return 0;
    for (char* item = script; item != NULL && *item != '\0';) {
        char* next = strchr(item, ';');
        if (next != NULL)
            *next++ = '\0';
        if (strncmp(item, key, key_len) == 0 && item[key_len] == '=') {
            snprintf(out, size, "%s", item + key_len + 1);
            return 1;
        }
        item = next;
    }
    return 0;
}

/* A number from the script (decimal or 0x hex), or fallback. */
static unsigned long script_number(const char* variable, const char* key, unsigned long fallback)
{
    char value[64];
    return script_value(variable, key, value, sizeof value) ? strtoul(value, NULL, 0) : fallback;
}

/* Appends one line to the record file, if the script names one. */
static void script_record(const char* variable, const char* line)
{
    char path[MAX_PATH];
    if (!script_value(variable, "record", path, sizeof path))
        return;
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    CloseHandle(file);
}

/* Appends the loaded module's own path to the file named by TAVRIN_LOADED,
 * one line per process that loads it: which copy of a stand-in ran. */
static void record_load(HINSTANCE module)
{
    wchar_t list[MAX_PATH], path[MAX_PATH];
    char line[MAX_PATH * 3 + 1];
    DWORD n = GetEnvironmentVariableW(L"TAVRIN_LOADED", list, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    n = GetModuleFileNameW(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    int length = WideCharToMultiByte(CP_UTF8, 0, path, -1, line, (int)sizeof line - 1, NULL, NULL);
    if (length <= 0)
        return;
    line[length - 1] = '\n';
    HANDLE file = CreateFileW(list, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, (DWORD)length, &written, NULL);
    CloseHandle(file);
}

/* UTF-8 form of a wide text for the record ("(null)" for NULL). */
static void script_utf8(const wchar_t* text, char* out, int size)
{
    if (text == NULL) {
        snprintf(out, (size_t)size, "(null)");
        return;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL) == 0)
        snprintf(out, (size_t)size, "(unconvertible)");
}

#endif
