/*
 * The published name of a package in the store. Where SetupAPI has
 * SetupGetInfDriverStoreLocationW and SetupGetInfPublishedNameW (bound at
 * run time: the second is not in every SetupAPI, Wine's included), the
 * package's store location gives its published INF. Otherwise
 * SetupCopyOEMInfW with SP_COPY_NOOVERWRITE names the copy that is already
 * in the INF folder and copies nothing (it fails with ERROR_FILE_EXISTS);
 * should the package not be there after all, it is staged now, which is
 * what the update was to do anyway.
 */
#include "system/published_inf.h"

#include "core/startup.h"

#include <windows.h>
#include <setupapi.h>
#include <stdlib.h>
#include <string.h>

typedef BOOL(WINAPI* store_location_fn)(PCWSTR inf, PSP_ALTPLATFORM_INFO platform, PCWSTR locale, PWSTR out,
                                        DWORD size, PDWORD needed);
typedef BOOL(WINAPI* published_name_fn)(PCWSTR store_location, PWSTR out, DWORD size, PDWORD needed);

const DWORD PATH_UNITS = 1024;

/* Through the driver store's own lookup; 1 when it named the copy. */
static int from_store_location(const wchar_t* inf, wchar_t* published)
{
    HMODULE setupapi = GetModuleHandleW(L"setupapi.dll");
    store_location_fn location =
        setupapi ? (store_location_fn)(void*)GetProcAddress(setupapi, "SetupGetInfDriverStoreLocationW") : NULL;
    published_name_fn name =
        setupapi ? (published_name_fn)(void*)GetProcAddress(setupapi, "SetupGetInfPublishedNameW") : NULL;
    wchar_t* stored = (wchar_t*)calloc(PATH_UNITS, sizeof(wchar_t));
    int ok = stored != NULL && location != NULL && name != NULL &&
             location(inf, NULL, NULL, stored, PATH_UNITS, NULL) && name(stored, published, PATH_UNITS, NULL) &&
             published[0] != L'\0';
    free(stored);
    return ok;
}

static int from_inf_copy(const wchar_t* inf, wchar_t* published)
{
    memset(published, 0, PATH_UNITS * sizeof(wchar_t));
    BOOL copied = SetupCopyOEMInfW(inf, NULL, SPOST_PATH, SP_COPY_NOOVERWRITE, published, PATH_UNITS, NULL, NULL);
    return (copied || GetLastError() == ERROR_FILE_EXISTS) && published[0] != L'\0';
}

int published_inf_of(const char* inf_path, char* out, size_t size)
{
    wchar_t* inf = utf8_to_wide(inf_path);
    wchar_t* published = (wchar_t*)calloc(PATH_UNITS, sizeof(wchar_t));
    int ok = 0;

    if (inf != NULL && published != NULL && (from_store_location(inf, published) || from_inf_copy(inf, published)))
        ok = WideCharToMultiByte(CP_UTF8, 0, published, -1, out, (int)size, NULL, NULL) != 0;
    free(inf);
    free(published);
    return ok;
}
