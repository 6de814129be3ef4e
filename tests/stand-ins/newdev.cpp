/*
 * Stand-in newdev.dll: a driver update whose outcome the test scripts
 * through TAVRIN_NEWDEV, for the failures Wine's own stub never gives.
 *   result=0|1       what the call returns (default 1)
 *   error=N          the last error it leaves (default 0)
 *   sleep=MS         how long it "installs"
 *   append=A|B       lines (each ended by CR LF) appended one write each to
 *                    %WINDIR%\inf\setupapi.dev.log while it "installs", as
 *                    Windows' setup components would
 *   append_after=MS  when, into the install, they are appended (default 0)
 *   generate=N       then N generated lines (generated_lines.h) appended to
 *                    the same log, a burst of lines per write
 *   burst=K          lines per write for generate (default 1)
 *   long_lines=N|N   then for each N a line of N bytes (long_line_byte),
 *                    written 1 MiB at a time, and after it "after N
 *   wait_for=NAME    after those, wait (60 s at most) for the named event:
 *                    the test sets it once it has seen enough of the lines
 *   record=PATH      one line per call: hardware id, INF path, flags, reboot
 *   attach_sleep=MS  the first thread started in the process sleeps this
 *                    long before it runs: a setup-log reader late to start
 *   attach_wait_for=NAME  or it waits (60 s at most) for the named event,
 *                    which the test sets once it has seen what must come
 *                    first
 */
#include "generated_lines.h"
#include "standin_script.h"

static const char* const SCRIPT = "TAVRIN_NEWDEV";

/* The setup log under WINDIR, open for appending, or INVALID_HANDLE_VALUE. */
static HANDLE open_setup_log(void)
{
    char windir[MAX_PATH], path[MAX_PATH + 32];
    DWORD n = GetEnvironmentVariableA("WINDIR", windir, sizeof windir);
    if (n == 0 || n >= sizeof windir)
        return INVALID_HANDLE_VALUE;
    snprintf(path, sizeof path, "%s\\inf\\setupapi.dev.log", windir);
    return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

/* Appends the script's append lines to the setup log. */
static void append_setup_log_lines(void)
{
    char lines[4096];
    if (!script_value(SCRIPT, "append", lines, sizeof lines))
        return;
    HANDLE log = open_setup_log();
    if (log == INVALID_HANDLE_VALUE)
        return;
    for (char* line = lines; line != NULL;) {
        char* next = strchr(line, '|');
        if (next != NULL)
            *next++ = '\0';
        char text[4100];
        DWORD written;
        int length = snprintf(text, sizeof text, "%s\r\n", line);
        WriteFile(log, text, (DWORD)length, &written, NULL);
        line = next;
    }
    CloseHandle(log);
}

/* Appends the script's generated lines, burst lines per write. */
static void generate_setup_log_lines(void)
{
    unsigned count = (unsigned)script_number(SCRIPT, "generate", 0);
    unsigned burst = (unsigned)script_number(SCRIPT, "burst", 1);
    if (count == 0)
        return;
    if (burst == 0)
        burst = 1;
    HANDLE log = open_setup_log();
    if (log == INVALID_HANDLE_VALUE)
        return;
    char* block = (char*)malloc((size_t)burst * (GENERATED_LINE_MAX + 2));
    if (block != NULL) {
        for (unsigned i = 1; i <= count;) {
            size_t used = 0;
            for (unsigned k = 0; k < burst && i <= count; k++, i++) {
                generated_line(i, count, block + used, GENERATED_LINE_MAX);
                used += strlen(block + used);
                block[used++] = '\r';
                block[used++] = '\n';
            }
            DWORD written;
            WriteFile(log, block, (DWORD)used, &written, NULL);
        }
        free(block);
    }
    CloseHandle(log);
}

/* Appends the script's long lines, each followed by a short one. */
static void append_long_lines(void)
{
    const size_t CHUNK = 1 << 20;
    char lengths[512];
    if (!script_value(SCRIPT, "long_lines", lengths, sizeof lengths))
        return;
    HANDLE log = open_setup_log();
    char* chunk = (char*)malloc(CHUNK);
    for (char* item = lengths; log != INVALID_HANDLE_VALUE && chunk != NULL && item != NULL;) {
        char* next = strchr(item, '|');
        if (next != NULL)
            *next++ = '\0';
        unsigned long long n = strtoull(item, NULL, 10), k = 0;
        DWORD written;
        while (k < n) {
            size_t count = n - k < CHUNK ? (size_t)(n - k) : CHUNK;
            for (size_t j = 0; j < count; j++)
                chunk[j] = long_line_byte(n, k + j);
            WriteFile(log, chunk, (DWORD)count, &written, NULL);
            k += count;
        }
        char after[64];
        int length = snprintf(after, sizeof after, "\r\nafter %llu\r\n", n);
        WriteFile(log, after, (DWORD)length, &written, NULL);
        item = next;
    }
    free(chunk);
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
}

/* Waits for the event the script names under key, if any. */
static void wait_for_test_event(const char* key)
{
    char name[256];
    if (!script_value(SCRIPT, key, name, sizeof name))
        return;
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (event == NULL)
        return;
    WaitForSingleObject(event, 60000);
    CloseHandle(event);
}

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
    DWORD install_ms = script_number(SCRIPT, "sleep", 0);
    DWORD append_ms = script_number(SCRIPT, "append_after", 0);
    if (append_ms > install_ms)
        append_ms = install_ms;
    Sleep(append_ms);
    append_setup_log_lines();
    generate_setup_log_lines();
    append_long_lines();
    wait_for_test_event("wait_for");
    Sleep(install_ms - append_ms);
    BOOL result = script_number(SCRIPT, "result", 1) != 0;
    SetLastError(script_number(SCRIPT, "error", 0));
    return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    static LONG thread_seen = 0;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        record_load(instance);
    /* Runs on the new thread before its own routine does. */
    if (reason == DLL_THREAD_ATTACH && InterlockedExchange(&thread_seen, 1) == 0) {
        Sleep(script_number(SCRIPT, "attach_sleep", 0));
        wait_for_test_event("attach_wait_for");
    }
    return TRUE;
}
