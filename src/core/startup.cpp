/*
 * Start-up binding and arguments.
 *
 * Nothing bound here is imported statically: Cfgmgr32 and Msvcrt are
 * loaded by name and the four functions looked up. A missing Configuration
 * Manager function ends the run (the device work needs all three); a
 * missing or failing __wgetmainargs only costs the characters outside the
 * ANSI code page, since the narrow arguments are used instead.
 */
#include "core/startup.h"

#include "core/pipe_channel.h"

#include <stdlib.h>

HMODULE g_cfgmgr32 = NULL;
HMODULE g_msvcrt = NULL;
cm_locate_devnode_fn fn_CM_Locate_DevNodeA = NULL;
cm_reenumerate_devnode_fn fn_CM_Reenumerate_DevNode = NULL;
cm_get_devnode_status_fn fn_CM_Get_DevNode_Status = NULL;
wgetmainargs_fn fn_wgetmainargs = NULL;

/* Looks a function up in *module, loading the library if it is not held. */
static FARPROC bind_function(HMODULE* module, const char* library, const char* name)
{
    if (*module == NULL)
        *module = GetModuleHandleA(library);
    if (*module == NULL)
        *module = LoadLibraryA(library);
    if (*module == NULL)
        return NULL;
    return GetProcAddress(*module, name);
}

/* Casts between function pointer types go through this one place. */
template <typename T> static T as_function(FARPROC address)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(address));
}

int init_dlls(void)
{
    static const char* const k_cfgmgr32_names[] = {"CM_Locate_DevNodeA", "CM_Reenumerate_DevNode",
                                                   "CM_Get_DevNode_Status"};
    FARPROC found[3] = {NULL, NULL, NULL};

    g_cfgmgr32 = LoadLibraryA("Cfgmgr32");
    g_msvcrt = LoadLibraryA("Msvcrt");

    for (int i = 0; i < 3; i++) {
        found[i] = bind_function(&g_cfgmgr32, "Cfgmgr32", k_cfgmgr32_names[i]);
        if (found[i] == NULL) {
            send_log("Unable to locate %s() in %s\n", k_cfgmgr32_names[i], "Cfgmgr32");
            break;
        }
    }
    /* Those found before a missing one stay bound. */
    fn_CM_Locate_DevNodeA = as_function<cm_locate_devnode_fn>(found[0]);
    fn_CM_Reenumerate_DevNode = as_function<cm_reenumerate_devnode_fn>(found[1]);
    fn_CM_Get_DevNode_Status = as_function<cm_get_devnode_status_fn>(found[2]);
    if (found[2] == NULL)
        return 0;

    fn_wgetmainargs = as_function<wgetmainargs_fn>(bind_function(&g_msvcrt, "Msvcrt", "__wgetmainargs"));
    return 1;
}

void release_dlls(void)
{
    if (g_msvcrt != NULL)
        FreeLibrary(g_msvcrt);
    g_msvcrt = NULL;
    if (g_cfgmgr32 != NULL)
        FreeLibrary(g_cfgmgr32);
    g_cfgmgr32 = NULL;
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
        send_log("unable to access UTF-16 args - trying ANSI");
        return argv;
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
