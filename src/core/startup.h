/*
 * Start-up binding and arguments: the process's DLL search confined to
 * System32, the functions bound by name at run time (the Configuration
 * Manager trio, the driver update and __wgetmainargs), the UTF-8 argument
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
typedef BOOL(WINAPI* update_driver_fn)(HWND parent, LPCWSTR hardware_id, LPCWSTR inf_path, DWORD flags,
                                       PBOOL reboot);
typedef BOOL(WINAPI* uninstall_driver_fn)(HWND parent, LPCWSTR inf_path, DWORD flags, PBOOL reboot);
struct startup_record {
    int new_mode;
};
typedef int(__cdecl* wgetmainargs_fn)(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                                       startup_record* record);

/* A library bound at run time; owned when LoadLibrary gave the handle,
 * so that release_dlls frees only what it took. */
struct system_library {
    const char* name;
    HMODULE handle;
    int owned;
};
extern system_library g_cfgmgr32;
extern system_library g_newdev;
extern system_library g_msvcrt;
extern cm_locate_devnode_fn fn_CM_Locate_DevNodeA;
extern cm_reenumerate_devnode_fn fn_CM_Reenumerate_DevNode;
extern cm_get_devnode_status_fn fn_CM_Get_DevNode_Status;
extern update_driver_fn fn_UpdateDriverForPlugAndPlayDevicesW;
extern wgetmainargs_fn fn_wgetmainargs;
/* Optional, NULL where the system has none: a removal does without. */
extern uninstall_driver_fn fn_DiUninstallDriverW;

/* Confines every later DLL search of the process (ours, and what system
 * DLLs load on our behalf) to System32. The first thing a run does: the
 * package folder beside us may be writable by anyone. Returns 1 when the
 * system could confine it, 0 when it is too old to (init_dlls then still
 * loads by full System32 path). */
int restrict_dll_search(void);

/* "<System32>\<file>" as UTF-16 into out (count units); 1 when it fits. */
int system32_path(const wchar_t* file, wchar_t* out, size_t count);

/* A function bound by name: where its address goes. */
struct function_slot {
    FARPROC* slot;
    const char* name;
};

/* System32's copy of file (for a library only some runs need) with each
 * of the count functions bound into its slot; NULL, with nothing left
 * loaded, when the library or any of them is missing. The caller frees it. */
HMODULE load_system32_functions(const wchar_t* file, const function_slot* functions, size_t count);

/* 1 when the three Configuration Manager functions and the driver update
 * are bound (with or without __wgetmainargs); 0 after logging the one that
 * is missing. Every library comes from System32 only. */
int init_dlls(void);

/* FreeLibrary on what init_dlls loaded (Msvcrt, Newdev, Cfgmgr32), never on
 * a handle it only looked up; the bindings are dead afterwards. */
void release_dlls(void);

/* The arguments as UTF-8: a new array of *argc entries, each a new
 * string or NULL where its conversion failed, or NULL when the array
 * cannot be allocated. With __wgetmainargs bound they come from it (the
 * count it reports replaces *argc); otherwise, after a log line, from the
 * narrow argv, converted from the ANSI code page. */
char** get_utf8_args(int* argc, char** argv);

/* New UTF-8 copy (C heap, caller frees) of a text in the ANSI code page,
 * or NULL for NULL or a failed conversion. "" gives an empty string. */
char* ansi_to_utf8(const char* text);

/* Releases an array made by get_utf8_args; does nothing for NULL or for
 * the narrow vector main received. */
void free_utf8_args(char** args, int argc, char** narrow_argv);

/* New UTF-16 copy of a UTF-8 text from the C heap (caller frees it), or
 * NULL for NULL text or a failed conversion. "" gives an empty string. */
wchar_t* utf8_to_wide(const char* text);

#endif
