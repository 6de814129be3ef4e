/*
 * Stand-in tavrin-installer.exe: a misbehaving installer for the parent
 * library's tests, scripted through TAVRIN_FAKE_INSTALLER:
 *   record=PATH     first thing, one line: its arguments, working folder and
 *                   how it was shown ("hide" through ShellExecuteEx's
 *                   SW_HIDE, "default" from a bare CreateProcessW)
 *   connect=0       do not open the pipe at all
 *   dacl=1          once connected, record the pipe's DACL ("dacl=D:P(...)")
 *   send=HEX        bytes to write in one write once connected ("0007F5")
 *   then=hang       keep the pipe open for hang=MS (default 5000), then end
 *   mark_hang=1     record "hang over" when the hang is over
 *   exit=N          its exit code (default 0)
 */
#include "standin_script.h"

#include <tavrin/protocol.h>

#include <aclapi.h>
#include <sddl.h>

static const char* const SCRIPT = "TAVRIN_FAKE_INSTALLER";

int main(int argc, char** argv)
{
    char line[2048], cwd[MAX_PATH], hex[8192], then[16];
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    const char* show = !(startup.dwFlags & STARTF_USESHOWWINDOW) ? "default"
                       : startup.wShowWindow == SW_HIDE         ? "hide"
                                                                : "other";
    GetCurrentDirectoryA(sizeof cwd, cwd);
    snprintf(line, sizeof line, "argc=%d arg1=%s cwd=%s show=%s", argc, argc > 1 ? argv[1] : "(none)", cwd, show);
    script_record(SCRIPT, line);

    int code = (int)script_number(SCRIPT, "exit", 0);
    if (script_number(SCRIPT, "connect", 1) == 0)
        return code;
    HANDLE pipe = CreateFileA(TAVRIN_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return code;

    if (script_number(SCRIPT, "dacl", 0) != 0) {
        PSECURITY_DESCRIPTOR sd = NULL;
        PACL dacl = NULL;
        char* text = NULL;
        if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL, &sd) ==
                ERROR_SUCCESS &&
            ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &text, NULL)) {
            snprintf(line, sizeof line, "dacl=%s", text);
            script_record(SCRIPT, line);
        }
        if (text != NULL)
            LocalFree(text);
        if (sd != NULL)
            LocalFree(sd);
    }

    static unsigned char bytes[4096];
    DWORD count = 0, written;
    if (script_value(SCRIPT, "send", hex, sizeof hex))
        for (const char* p = hex; p[0] != '\0' && p[1] != '\0' && count < sizeof bytes; p += 2) {
            char pair[3] = {p[0], p[1], '\0'};
            bytes[count++] = (unsigned char)strtoul(pair, NULL, 16);
        }
    if (count > 0)
        WriteFile(pipe, bytes, count, &written, NULL);
    if (script_value(SCRIPT, "then", then, sizeof then) && strcmp(then, "hang") == 0) {
        Sleep(script_number(SCRIPT, "hang", 5000));
        if (script_number(SCRIPT, "mark_hang", 0) != 0)
            script_record(SCRIPT, "hang over");
    }
    CloseHandle(pipe);
    return code;
}
