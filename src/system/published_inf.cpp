/*
 * The published name of a package in the store. SetupCopyOEMInfW with
 * SP_COPY_NOOVERWRITE names the copy of the INF that is already in the
 * system's INF folder and copies nothing (it fails with ERROR_FILE_EXISTS);
 * should the package not be there after all, it is staged now, which is
 * what the update was to do anyway. (SetupGetInfDriverStoreLocationW would
 * want the published name it is to find, or a path in the store.)
 */
#include "system/published_inf.h"

#include "core/startup.h"

#include <windows.h>
#include <setupapi.h>
#include <stdlib.h>

const DWORD PATH_UNITS = 1024;

int published_inf_of(const char* inf_path, char* out, size_t size)
{
    wchar_t* inf = utf8_to_wide(inf_path);
    wchar_t* published = (wchar_t*)calloc(PATH_UNITS, sizeof(wchar_t));
    int ok = 0;

    if (inf != NULL && published != NULL) {
        BOOL copied =
            SetupCopyOEMInfW(inf, NULL, SPOST_PATH, SP_COPY_NOOVERWRITE, published, PATH_UNITS, NULL, NULL);
        if ((copied || GetLastError() == ERROR_FILE_EXISTS) && published[0] != L'\0')
            ok = WideCharToMultiByte(CP_UTF8, 0, published, -1, out, (int)size, NULL, NULL) != 0;
    }
    free(inf);
    free(published);
    return ok;
}
