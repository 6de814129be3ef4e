/*
 * Stand-in newdev.dll: a driver update whose outcome the test scripts
 * through TAVRIN_NEWDEV, for the failures Wine's own stub never gives.
 *   result=0|1       what the call returns (default 1)
 *   error=N          the last error it leaves (default 0)
 *   sleep=MS         how long it "installs" first
 *   record=PATH      one line per call: hardware id, INF path, flags, reboot
 */
#include "standin_script.h"

static const char* const SCRIPT = "TAVRIN_NEWDEV";

extern "C" __declspec(dllexport) BOOL WINAPI UpdateDriverForPlugAndPlayDevicesW(HWND parent, LPCWSTR hardware_id,
                                                                                LPCWSTR inf_path, DWORD flags,
                                                                                PBOOL reboot)
{
    char id[1024], path[1024], line[2200];
    script_utf8(hardware_id, id, sizeof id);
    script_utf8(inf_path, path, sizeof path);
    snprintf(line, sizeof line, "UpdateDriverForPlugAndPlayDevicesW parent=%s hardware_id=%s inf=%s flags=%lu reboot=%s",
             parent == NULL ? "null" : "set", id, path, flags, reboot == NULL ? "null" : "set");
    script_record(SCRIPT, line);
    Sleep(script_number(SCRIPT, "sleep", 0));
    BOOL result = script_number(SCRIPT, "result", 1) != 0;
    SetLastError(script_number(SCRIPT, "error", 0));
    return result;
}
