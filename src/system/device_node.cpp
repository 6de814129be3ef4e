/*
 * Device-node maintenance.
 *
 * The walk lists every device under the USB enumerator, present or not, and
 * looks at each one's first hardware id only. A device counts as removed
 * only when the Configuration Manager says it has no such node; anything
 * else, success included, leaves it alone. A member that fails any step is
 * skipped and the walk goes on. The list is released on every way out.
 */
#include "system/device_node.h"

#include "core/pipe_channel.h"
#include "core/startup.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <regstr.h>
#include <setupapi.h>
#include <string.h>

static const char* const USB_ENUMERATOR = "USB";
static const char* const ROOT_SHOWN = "<root>";
static const char* const NULL_HARDWARE_ID = "<NULL>";
const DWORD HARDWARE_ID_SIZE = 256;
const size_t HARDWARE_ID_COMPARED = 256;

int reenumerate_device(const char* device_id)
{
    const char* shown = device_id != NULL ? device_id : ROOT_SHOWN;
    DEVINST node = 0;
    CONFIGRET cr;

    send_log("re-enumerating driver node %s...", shown);
    /* A null id locates the root node. */
    cr = fn_CM_Locate_DevNodeA(&node, const_cast<DEVINSTID_A>(device_id), CM_LOCATE_DEVNODE_NORMAL);
    if (cr != CR_SUCCESS) {
        send_log("failed to locate device_id %s: %x\n", shown, (unsigned)cr);
        return -1;
    }
    cr = fn_CM_Reenumerate_DevNode(node, CM_REENUMERATE_RETRY_INSTALLATION);
    if (cr != CR_SUCCESS) {
        send_log("failed to re-enumerate device node: CR code %X", (unsigned)cr);
        return -1;
    }
    send_log("re-enumeration succeeded...");
    return 0;
}

/* Reads the member's hardware id list into ids. 1 when its first id lies
 * whole inside the buffer; 0 when the read fails (also for a list longer
 * than the buffer) or when the first id has no terminator in it, so that
 * neither the comparison nor a log line reads beyond the buffer. */
static int read_first_hardware_id(HDEVINFO list, SP_DEVINFO_DATA* member, char* ids)
{
    /* Cleared first: a short value stored without its terminator must not
     * run on into the previous member's bytes. */
    memset(ids, 0, HARDWARE_ID_SIZE);
    if (!SetupDiGetDeviceRegistryPropertyA(list, member, SPDRP_HARDWAREID, NULL, (BYTE*)ids, HARDWARE_ID_SIZE,
                                           NULL))
        return 0;
    return memchr(ids, '\0', HARDWARE_ID_SIZE) != NULL;
}

/* 1 when the member's first hardware id equals wanted and the system knows
 * the member but has no node for it. */
static int is_phantom(HDEVINFO list, SP_DEVINFO_DATA* member, const char* wanted, char* ids)
{
    ULONG status = 0;
    ULONG problem = 0;

    if (!read_first_hardware_id(list, member, ids))
        return 0;
    if (strncmp(ids, wanted, HARDWARE_ID_COMPARED) != 0)
        return 0;
    return fn_CM_Get_DevNode_Status(&status, &problem, member->DevInst, 0) == CR_NO_SUCH_DEVINST;
}

/* Adds the reinstall flag to a phantom member's configuration flags;
 * 1 when they were written back, 0 after logging why not. */
static int mark_for_reinstall(HDEVINFO list, SP_DEVINFO_DATA* member, const char* shown_id)
{
    DWORD flags = 0;

    if (!SetupDiGetDeviceRegistryPropertyA(list, member, SPDRP_CONFIGFLAGS, NULL, (BYTE*)&flags, sizeof flags,
                                           NULL)) {
        send_log("could not read SPDRP_CONFIGFLAGS for phantom device %s", shown_id);
        return 0;
    }
    flags |= CONFIGFLAG_REINSTALL;
    if (!SetupDiSetDeviceRegistryPropertyA(list, member, SPDRP_CONFIGFLAGS, (const BYTE*)&flags, sizeof flags)) {
        send_log("could not write SPDRP_CONFIGFLAGS for phantom device %s", shown_id);
        return 0;
    }
    return 1;
}

void flag_phantom_devices(const char* hardware_id)
{
    static char ids[HARDWARE_ID_SIZE];
    const char* wanted = hardware_id != NULL ? hardware_id : NULL_HARDWARE_ID;
    SP_DEVINFO_DATA member;
    HDEVINFO list;
    int flagged = 0;

    /* Without DIGCF_PRESENT the list also holds devices no longer attached. */
    list = SetupDiGetClassDevsA(NULL, USB_ENUMERATOR, NULL, DIGCF_ALLCLASSES);
    if (list == INVALID_HANDLE_VALUE)
        return;

    for (DWORD index = 0;; index++) {
        member.cbSize = sizeof member;
        if (!SetupDiEnumDeviceInfo(list, index, &member))
            break;
        if (is_phantom(list, &member, wanted, ids) && mark_for_reinstall(list, &member, ids))
            flagged++;
    }
    if (flagged > 0)
        send_log("flagged %d removed devices for reinstallation", flagged);

    SetupDiDestroyDeviceInfoList(list);
}
