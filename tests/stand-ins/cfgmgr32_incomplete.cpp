/*
 * Stand-in cfgmgr32.dll that lacks CM_Reenumerate_DevNode, for the
 * start-up binding failure (also, as newdev.dll, a newdev without the
 * driver update). Its two functions fail if ever called.
 */
#include "standin_script.h"

extern "C" __declspec(dllexport) DWORD WINAPI CM_Locate_DevNodeA(DWORD* devinst, const char* id, ULONG flags)
{
    (void)devinst;
    (void)id;
    (void)flags;
    return 19;
}

extern "C" __declspec(dllexport) DWORD WINAPI CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DWORD devinst,
                                                                   ULONG flags)
{
    (void)status;
    (void)problem;
    (void)devinst;
    (void)flags;
    return 19;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        record_load(instance);
    return TRUE;
}
