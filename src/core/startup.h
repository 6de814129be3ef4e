/*
 * Start-up binding and arguments: the functions bound by name at run time
 * (the Configuration Manager trio and __wgetmainargs), the UTF-8 argument
 * vector, and utf8_to_wide for every wide-character system call.
 * init_dlls runs right after the pipe is connected, so what it reports
 * reaches the parent; release_dlls is the last step of the run.
 */
#ifndef TAVRIN_CORE_STARTUP_H
#define TAVRIN_CORE_STARTUP_H

#include <windows.h>
#include <cfgmgr32.h>

typedef CONFIGRET(WINAPI* cm_locate_devnode_fn)(PDEVINST devinst, DEVINSTID_A device_id, ULONG flags);
typedef CONFIGRET(WINAPI* cm_reenumerate_devnode_fn)(DEVINST devinst, ULONG flags);
typedef CONFIGRET(WINAPI* cm_get_devnode_status_fn)(PULONG status, PULONG problem, DEVINST devinst,
                                                   ULONG flags);
struct startup_record {
    int new_mode;
};
typedef int(__cdecl* wgetmainargs_fn)(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                                       startup_record* record);

extern HMODULE g_cfgmgr32;
extern HMODULE g_msvcrt;
extern cm_locate_devnode_fn fn_CM_Locate_DevNodeA;
extern cm_reenumerate_devnode_fn fn_CM_Reenumerate_DevNode;
extern cm_get_devnode_status_fn fn_CM_Get_DevNode_Status;
extern wgetmainargs_fn fn_wgetmainargs;

/* 1 when the three Configuration Manager functions are bound (with or
 * without __wgetmainargs); 0 after logging the one that is missing. */
int init_dlls(void);

/* FreeLibrary on Msvcrt, then Cfgmgr32; the bindings are dead afterwards. */
void release_dlls(void);

/* The arguments as UTF-8. With __wgetmainargs bound, returns a new array
 * of *argc entries (the count it reports replaces *argc; an entry is NULL
 * where its conversion failed), or NULL when the array cannot be
 * allocated. Otherwise logs and returns argv itself, unchanged. */
char** get_utf8_args(int* argc, char** argv);

/* Releases an array made by get_utf8_args; does nothing for NULL or for
 * the narrow vector main received. */
void free_utf8_args(char** args, int argc, char** narrow_argv);

/* New UTF-16 copy of a UTF-8 text from the C heap (caller frees it), or
 * NULL for NULL text or a failed conversion. "" gives an empty string. */
wchar_t* utf8_to_wide(const char* text);

#endif
