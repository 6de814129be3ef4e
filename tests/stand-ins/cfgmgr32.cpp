/*
 * Stand-in cfgmgr32.dll with the three functions the installer binds, for
 * what Wine's stubs never give: a node that is found and re-enumerated, a
 * re-enumeration that fails, a device the system knows without a node.
 * Scripted through TAVRIN_CFGMGR32:
 *   locate=N        what CM_Locate_DevNodeA returns (default 0)
 *   devinst=N       the node it hands out on success (default 1)
 *   reenumerate=N   what CM_Reenumerate_DevNode returns (default 0)
 *   removed=ID,ID   instance ids (setupapi's CM_Get_Device_IDA names each
 *                   DevInst) for which CM_Get_DevNode_Status returns 13
 *   status=N        what it returns for every other device (default 0)
 *   record=PATH     one line per call
 */
/* Our own definitions of the functions cfgmgr32.h declares as imports. */
#define _CFGMGR32_
#include "standin_script.h"

#include <cfgmgr32.h>

static const char* const SCRIPT = "TAVRIN_CFGMGR32";

/* 1 when id is one of the comma-separated ids of the "removed" key. */
static int is_removed(const char* id)
{
    char list[4096];
    if (!script_value(SCRIPT, "removed", list, sizeof list))
        return 0;
    for (char* item = list; item != NULL;) {
        char* next = strchr(item, ',');
        if (next != NULL)
            *next++ = '\0';
        if (strcmp(item, id) == 0)
            return 1;
        item = next;
    }
    return 0;
}

extern "C" __declspec(dllexport) CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST devinst, DEVINSTID_A id, ULONG flags)
{
    char line[1200];
    CONFIGRET result = script_number(SCRIPT, "locate", CR_SUCCESS);
    if (result == CR_SUCCESS && devinst != NULL)
        *devinst = script_number(SCRIPT, "devinst", 1);
    snprintf(line, sizeof line, "CM_Locate_DevNodeA id=%s flags=%lu -> %lu", id == NULL ? "(null)" : id, flags,
             result);
    script_record(SCRIPT, line);
    return result;
}

extern "C" __declspec(dllexport) CONFIGRET WINAPI CM_Reenumerate_DevNode(DEVINST devinst, ULONG flags)
{
    char line[200];
    CONFIGRET result = script_number(SCRIPT, "reenumerate", CR_SUCCESS);
    snprintf(line, sizeof line, "CM_Reenumerate_DevNode devinst=%lu flags=%lu -> %lu", devinst, flags, result);
    script_record(SCRIPT, line);
    return result;
}

extern "C" __declspec(dllexport) CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG status, PULONG problem,
                                                                       DEVINST devinst, ULONG flags)
{
    char id[MAX_DEVICE_ID_LEN + 1] = "";
    char line[400];
    CONFIGRET result;

    if (CM_Get_Device_IDA(devinst, id, sizeof id, 0) != CR_SUCCESS)
        snprintf(id, sizeof id, "(unknown)");
    result = is_removed(id) ? CR_NO_SUCH_DEVINST : script_number(SCRIPT, "status", CR_SUCCESS);
    if (status != NULL)
        *status = 0;
    if (problem != NULL)
        *problem = 0;
    snprintf(line, sizeof line, "CM_Get_DevNode_Status device=%s flags=%lu -> %lu", id, flags, result);
    script_record(SCRIPT, line);
    return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        record_load(instance);
    return TRUE;
}
