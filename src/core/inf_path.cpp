/*
 * Builds inf_path from the working directory and inf_name. Only the
 * directory must fit whole; the name appended to it may be cut, which
 * the installation call then reports as a missing file.
 */
#include "core/inf_path.h"

#include "core/pipe_channel.h"
#include "core/startup.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

/* The working directory's full path in UTF-8 into out; 1 when it fits. */
static int working_directory(char* out)
{
    wchar_t* dot = utf8_to_wide(".");
    wchar_t* full = (wchar_t*)calloc(INF_PATH_SIZE, sizeof(wchar_t));
    int ok = 0;

    if (dot != NULL && full != NULL) {
        DWORD length = GetFullPathNameW(dot, INF_PATH_SIZE, full, NULL);
        if (length >= 1 && length < INF_PATH_SIZE)
            ok = WideCharToMultiByte(CP_UTF8, 0, full, -1, out, (int)INF_PATH_SIZE, NULL, NULL) > 0;
    }
    free(dot);
    free(full);
    return ok;
}

int build_inf_path(const char* inf_name, char* inf_path)
{
    memset(inf_path, 0, INF_PATH_SIZE);
    if (!working_directory(inf_path)) {
        inf_path[0] = '\0';
        send_log("could not retrieve absolute path of working directory");
        return 0;
    }
    strncat_s(inf_path, INF_PATH_SIZE, "\\", _TRUNCATE);
    strncat_s(inf_path, INF_PATH_SIZE, inf_name, _TRUNCATE);
    return 1;
}
