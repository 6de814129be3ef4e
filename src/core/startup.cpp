/*
 * Start-up binding and arguments.
 *
 * We run elevated, often from a folder anyone can write to (a download
 * folder), so no code may come from beside the exe or from the working
 * folder: the DLL search is confined to System32 before anything else
 * loads, and every library bound here is loaded by its full System32 path.
 * Nothing bound here is imported statically. A missing Configuration
 * Manager function or driver update ends the run; a missing or failing
 * __wgetmainargs only costs the characters outside the ANSI code page
 * (the narrow arguments are converted from it instead).
 */
#include "core/startup.h"

#include "core/pipe_channel.h"

#include <stdlib.h>
#include <wchar.h>

system_library g_cfgmgr32 = {"Cfgmgr32", NULL, 0};
system_library g_newdev = {"Newdev", NULL, 0};
system_library g_msvcrt = {"Msvcrt", NULL, 0};
cm_locate_devnode_fn fn_CM_Locate_DevNodeA = NULL;
cm_reenumerate_devnode_fn fn_CM_Reenumerate_DevNode = NULL;
cm_get_devnode_status_fn fn_CM_Get_DevNode_Status = NULL;
update_driver_fn fn_UpdateDriverForPlugAndPlayDevicesW = NULL;
uninstall_driver_fn fn_DiUninstallDriverW = NULL;
wgetmainargs_fn fn_wgetmainargs = NULL;

/* Set once the process's search is confined to System32. */
static int g_search_restricted = 0;

/* Casts between function pointer types go through this one place. */
template <typename T> static T as_function(FARPROC address)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(address));
}

typedef BOOL(WINAPI* set_default_dll_directories_fn)(DWORD flags);

int restrict_dll_search(void)
{
    /* Looked up, not imported: Windows 7 has it only with an update. */
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    set_default_dll_directories_fn set_default =
        kernel32 != NULL ? as_function<set_default_dll_directories_fn>(
                               GetProcAddress(kernel32, "SetDefaultDllDirectories"))
                         : NULL;

    if (set_default != NULL && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32))
        g_search_restricted = 1;
    else
        SetDllDirectoryW(L""); /* at least the working folder is out */
    return g_search_restricted;
}

int system32_path(const wchar_t* file, wchar_t* out, size_t count)
{
    UINT length = GetSystemDirectoryW(out, (UINT)count);
    size_t file_length = wcslen(file);

    if (length == 0 || length >= count || length + 1 + file_length >= count)
        return 0;
    out[length] = L'\\';
    wmemcpy(out + length + 1, file, file_length + 1);
    return 1;
}

/* The file's module if it is already loaded from System32; not ours to free. */
static HMODULE loaded_from_system32(const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    return system32_path(file, path, MAX_PATH) ? GetModuleHandleW(path) : NULL;
}

/* Loads System32's copy of file; NULL if there is none. */
static HMODULE load_from_system32(const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    if (!system32_path(file, path, MAX_PATH))
        return NULL;
    /* Without a confined search, the altered order at least looks for its
     * dependencies in System32 first. */
    return LoadLibraryExW(path, NULL, g_search_restricted ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

static void load_library(system_library* library, const wchar_t* file)
{
    library->handle = load_from_system32(file);
    library->owned = library->handle != NULL;
}

HMODULE load_system32_functions(const wchar_t* file, const function_slot* functions, size_t count)
{
    HMODULE library = load_from_system32(file);

    for (size_t i = 0; library != NULL && i < count; i++) {
        *functions[i].slot = GetProcAddress(library, functions[i].name);
        if (*functions[i].slot == NULL) {
            FreeLibrary(library);
            library = NULL;
        }
    }
    return library;
}

/* Looks a function up in library, finding or loading it if it is not held. */
static FARPROC bind_function(system_library* library, const wchar_t* file, const char* name)
{
    if (library->handle == NULL) {
        library->handle = loaded_from_system32(file);
        library->owned = 0;
    }
    if (library->handle == NULL)
        load_library(library, file);
    if (library->handle == NULL)
        return NULL;
    return GetProcAddress(library->handle, name);
}

static const struct {
    system_library* library;
    const wchar_t* file;
    const char* function;
    int required;
} k_bindings[] = {
    {&g_cfgmgr32, L"cfgmgr32.dll", "CM_Locate_DevNodeA", 1},
    {&g_cfgmgr32, L"cfgmgr32.dll", "CM_Reenumerate_DevNode", 1},
    {&g_cfgmgr32, L"cfgmgr32.dll", "CM_Get_DevNode_Status", 1},
    {&g_newdev, L"newdev.dll", "UpdateDriverForPlugAndPlayDevicesW", 1},
    {&g_msvcrt, L"msvcrt.dll", "__wgetmainargs", 0},
    /* The removal's, in Windows 10 1903 and later; without it the removal
     * does the same in steps of its own. */
    {&g_newdev, L"newdev.dll", "DiUninstallDriverW", 0},
};
const int BINDINGS = (int)(sizeof k_bindings / sizeof k_bindings[0]);

int init_dlls(void)
{
    FARPROC found[BINDINGS] = {};
    int ok = 1;

    load_library(&g_cfgmgr32, L"cfgmgr32.dll");
    load_library(&g_newdev, L"newdev.dll");
    load_library(&g_msvcrt, L"msvcrt.dll");

    for (int i = 0; i < BINDINGS; i++) {
        found[i] = bind_function(k_bindings[i].library, k_bindings[i].file, k_bindings[i].function);
        if (found[i] == NULL && k_bindings[i].required) {
            send_log("Unable to locate %s() in %s\n", k_bindings[i].function, k_bindings[i].library->name);
            ok = 0;
            break;
        }
    }
    /* Those found before a missing one stay bound. */
    fn_CM_Locate_DevNodeA = as_function<cm_locate_devnode_fn>(found[0]);
    fn_CM_Reenumerate_DevNode = as_function<cm_reenumerate_devnode_fn>(found[1]);
    fn_CM_Get_DevNode_Status = as_function<cm_get_devnode_status_fn>(found[2]);
    fn_UpdateDriverForPlugAndPlayDevicesW = as_function<update_driver_fn>(found[3]);
    fn_wgetmainargs = as_function<wgetmainargs_fn>(found[4]);
    fn_DiUninstallDriverW = as_function<uninstall_driver_fn>(found[5]);
    return ok;
}

static void release_library(system_library* library)
{
    if (library->handle != NULL && library->owned)
        FreeLibrary(library->handle);
    library->handle = NULL;
    library->owned = 0;
}

void release_dlls(void)
{
    release_library(&g_msvcrt);
    release_library(&g_newdev);
    release_library(&g_cfgmgr32);
}

/* A new UTF-8 copy of one wide argument, or NULL. */
static char* wide_to_utf8(const wchar_t* text)
{
    char* block;
    int size;

    if (text[0] == L'\0')
        return (char*)calloc(1, 1);
    size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (size <= 1)
        return NULL;
    block = (char*)calloc((size_t)size, 1);
    if (block == NULL)
        return NULL;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, block, size, NULL, NULL) != size) {
        free(block);
        return NULL;
    }
    return block;
}

char* ansi_to_utf8(const char* text)
{
    wchar_t* wide;
    char* utf8;
    int size;

    if (text == NULL)
        return NULL;
    if (text[0] == '\0')
        return (char*)calloc(1, 1);
    size = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    if (size <= 1)
        return NULL;
    wide = (wchar_t*)calloc((size_t)size, sizeof(wchar_t));
    if (wide == NULL)
        return NULL;
    utf8 = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, size) == size ? wide_to_utf8(wide) : NULL;
    free(wide);
    return utf8;
}

char** get_utf8_args(int* argc, char** argv)
{
    startup_record record = {0};
    wchar_t** wide_argv = NULL;
    wchar_t** wide_env = NULL;
    int wide_argc = 0;
    char** args;

    if (fn_wgetmainargs == NULL ||
        fn_wgetmainargs(&wide_argc, &wide_argv, &wide_env, 1, &record) < 0 || wide_argv == NULL ||
        wide_argc < 0) {
        /* The narrow ones are in the ANSI code page: converted, they lose
         * only the characters that page lacks. */
        send_log("unable to access UTF-16 args - trying ANSI");
        args = (char**)calloc(*argc > 0 ? (size_t)*argc : 1, sizeof(char*));
        if (args == NULL)
            return NULL;
        for (int i = 0; i < *argc; i++)
            args[i] = ansi_to_utf8(argv[i]);
        return args;
    }

    *argc = wide_argc;
    args = (char**)calloc(wide_argc > 0 ? (size_t)wide_argc : 1, sizeof(char*));
    if (args == NULL)
        return NULL;
    for (int i = 0; i < wide_argc; i++)
        args[i] = wide_argv[i] != NULL ? wide_to_utf8(wide_argv[i]) : NULL;
    return args;
}

void free_utf8_args(char** args, int argc, char** narrow_argv)
{
    if (args == NULL || args == narrow_argv)
        return;
    for (int i = 0; i < argc; i++) {
        free(args[i]);
        args[i] = NULL;
    }
    free(args);
}

wchar_t* utf8_to_wide(const char* text)
{
    wchar_t* block;
    int size;

    if (text == NULL)
        return NULL;
    if (text[0] == '\0')
        return (wchar_t*)calloc(1, sizeof(wchar_t));
    size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    if (size <= 1)
        return NULL;
    block = (wchar_t*)calloc((size_t)size, sizeof(wchar_t));
    if (block == NULL)
        return NULL;
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, block, size) != size) {
        free(block);
        return NULL;
    }
    return block;
}
