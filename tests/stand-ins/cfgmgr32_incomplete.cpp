/*
 * Stand-in cfgmgr32.dll that lacks CM_Reenumerate_DevNode, for the
 * start-up binding failure. Its two functions fail if ever called.
 */
#include <windows.h>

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
