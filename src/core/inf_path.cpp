/*
 * Builds inf_path from the working directory and inf_name. Every buffer is
 * sized from the real lengths, so a long package folder (260 UTF-16 units
 * can need 780 bytes of UTF-8, a long path far more) is never cut.
 */
#include "core/inf_path.h"

#include "core/pipe_channel.h"
#include "core/startup.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

/* The working directory's full path, new UTF-16 (caller frees), or NULL. */
static wchar_t* working_directory(void)
{
    wchar_t* dot = utf8_to_wide(".");
    wchar_t* full = NULL;
    DWORD size = dot != NULL ? GetFullPathNameW(dot, 0, NULL, NULL) : 0;

    if (size > 1 && size <= LONGEST_PATH_UNITS)
        full = (wchar_t*)calloc(size, sizeof(wchar_t));
    /* A folder renamed in between to a longer name does not fit: no path. */
    if (full != NULL) {
        DWORD length = GetFullPathNameW(dot, size, full, NULL);
        if (length == 0 || length >= size) {
            free(full);
            full = NULL;
        }
    }
    free(dot);
    return full;
}

/* dir, a backslash and name as one new UTF-8 string, or NULL with *why. */
static char* join_in_utf8(const wchar_t* dir, const char* name, const char** why)
{
    wchar_t* wide_name = utf8_to_wide(name);
    wchar_t* joined = NULL;
    char* path = NULL;
    size_t dir_length = wcslen(dir);
    size_t name_length;
    size_t units;
    int bytes;

    if (wide_name == NULL) {
        *why = "the INF name cannot be converted to UTF-16";
        goto done;
    }
    name_length = wcslen(wide_name);
    units = dir_length + 1 + name_length + 1;
    if (units > LONGEST_PATH_UNITS) {
        *why = "it would be longer than the longest path Windows allows";
        goto done;
    }
    joined = (wchar_t*)calloc(units, sizeof(wchar_t));
    if (joined == NULL) {
        *why = "out of memory";
        goto done;
    }
    wmemcpy(joined, dir, dir_length);
    joined[dir_length] = L'\\';
    wmemcpy(joined + dir_length + 1, wide_name, name_length + 1);

    bytes = WideCharToMultiByte(CP_UTF8, 0, joined, -1, NULL, 0, NULL, NULL);
    if (bytes > 1)
        path = (char*)calloc((size_t)bytes, 1);
    if (path == NULL) {
        *why = bytes > 1 ? "out of memory" : "it cannot be converted to UTF-8";
        goto done;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, joined, -1, path, bytes, NULL, NULL) != bytes) {
        *why = "it cannot be converted to UTF-8";
        free(path);
        path = NULL;
    }

done:
    free(wide_name);
    free(joined);
    return path;
}

char* build_inf_path(const char* inf_name, int* result)
{
    const char* why = NULL;
    wchar_t* dir = working_directory();
    char* path = NULL;

    if (dir == NULL) {
        send_log("could not retrieve absolute path of working directory");
        *result = RC_NO_WORKDIR;
        return NULL;
    }
    path = join_in_utf8(dir, inf_name, &why);
    free(dir);
    if (path == NULL) {
        send_log("could not build the INF path: %s", why);
        *result = RC_BAD_PATH_OR_ID;
        return NULL;
    }
    *result = RC_SUCCESS;
    return path;
}
