/*
 * Stand-in tavrin-installer.exe: a misbehaving installer for the parent
 * library's tests, scripted through TAVRIN_FAKE_INSTALLER:
 *   record=PATH     first thing, one line: its arguments, working folder and
 *                   how it was shown ("hide" through ShellExecuteEx's
 *                   SW_HIDE, "default" from a bare CreateProcessW)
 *   connect=0       do not open the pipe at all
 *   dacl=1          once connected, record the pipe's DACL ("dacl=D:P(...)")
 *   flood=N         first N log lines of 254 bytes each, many to a write,
 *                   then set the event named by flooded=NAME, if given
 *   send=HEX        bytes to write in one write once connected ("0007F5")
 *   then=hang       keep the pipe open for hang=MS (default 5000), then end
 *   then=kill       end at once with TerminateProcess (exit=N its code), as
 *                   a killed installer does, the pipe left as it is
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

    DWORD written;
    const unsigned long flood = script_number(SCRIPT, "flood", 0);
    if (flood > 0) {
        static unsigned char lines[256 * 256];
        const DWORD line_size = 256; /* type, 254 text bytes, NUL */
        for (DWORD i = 0; i < sizeof lines; i++)
            lines[i] = i % line_size == 0 ? 0x00 : i % line_size == line_size - 1 ? 0x00 : 'f';
        for (unsigned long sent = 0; sent < flood;) {
            const unsigned long now = flood - sent < 256 ? flood - sent : 256;
            if (!WriteFile(pipe, lines, (DWORD)(now * line_size), &written, NULL))
                break;
            sent += now;
        }
        char name[128];
        if (script_value(SCRIPT, "flooded", name, sizeof name)) {
            HANDLE flooded = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
            if (flooded != NULL) {
                SetEvent(flooded);
                CloseHandle(flooded);
            }
        }
    }

    static unsigned char bytes[4096];
    DWORD count = 0;
    if (script_value(SCRIPT, "send", hex, sizeof hex))
        for (const char* p = hex; p[0] != '\0' && p[1] != '\0' && count < sizeof bytes; p += 2) {
            char pair[3] = {p[0], p[1], '\0'};
            bytes[count++] = (unsigned char)strtoul(pair, NULL, 16);
        }
    if (count > 0)
        WriteFile(pipe, bytes, count, &written, NULL);
    if (script_value(SCRIPT, "then", then, sizeof then) && strcmp(then, "kill") == 0)
        TerminateProcess(GetCurrentProcess(), (UINT)code);
    if (script_value(SCRIPT, "then", then, sizeof then) && strcmp(then, "hang") == 0) {
        Sleep(script_number(SCRIPT, "hang", 5000));
        if (script_number(SCRIPT, "mark_hang", 0) != 0)
            script_record(SCRIPT, "hang over");
    }
    CloseHandle(pipe);
    return code;
}
