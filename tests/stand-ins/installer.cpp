/*
 * Stand-in tavrin-installer.exe: a misbehaving installer for the parent
 * library's tests, scripted through TAVRIN_FAKE_INSTALLER:
 *   record=PATH     first thing, one line: its arguments, working folder and
 *                   how it was shown ("hide" through ShellExecuteEx's
 *                   SW_HIDE, "default" from a bare CreateProcessW)
 *   started=NAME    set the test's named event NAME once running
 *   connect_wait=NAME  wait (up to 30 s) for the named event NAME before
 *                   opening the pipe
 *   connected=NAME  set the named event NAME once the pipe is open
 *   connect=0       do not open the pipe at all
 *   dacl=1          once connected, record the pipe's DACL ("dacl=D:P(...)")
 *   flood=N         first N log lines of 254 bytes each, many to a write,
 *                   then set the event named by flooded=NAME, if given
 *   line_type=T     the type byte of the flood's and of the numbered
 *                   lines' frames: 0 MSG_LOG (the default), 1 MSG_SYSLOG
 *   send=HEX        bytes to write in one write once connected ("0007F5")
 *   then=hang       keep the pipe open for hang=MS (default 5000), then end
 *   then=kill       end at once with TerminateProcess (exit=N its code), as
 *                   a killed installer does, the pipe left as it is
 *   mark_hang=1     record "hang over" when the hang is over
 *   exit=N          its exit code (default 0)
 *   lines=N         after send: N numbered log lines of line_size=B bytes
 *                   each with the type byte and NUL (default 80), in writes
 *                   of 64 KiB, then MSG_WORK_DONE and MSG_RESULT 0
 *   lines_done=NAME then set the named event NAME (the test's)
 *   lines_wait=NAME then wait for the named event NAME, write N lines more
 *                   (numbered on) and set the event lines_done2 names
 *   around=N        after send: a run whose own lines and markers come
 *                   among N setup-log lines of 256 bytes ("setup line 7
 *                   xxx..."), in writes of 64 KiB: "own line 1",
 *                   MSG_BUSY_BEGIN, the setup-log lines with "own line 2",
 *                   "own line 3", ... after every own_every=M of them
 *                   (default 10000), MSG_BUSY_END, "driver update
 *                   completed", MSG_WORK_DONE, MSG_RESULT 0, M setup-log
 *                   lines more and a last own line; then it sets the event
 *                   around_done names
 */
#include "standin_script.h"

#include <tavrin/protocol.h>

#include <aclapi.h>
#include <sddl.h>

static const char* const SCRIPT = "TAVRIN_FAKE_INSTALLER";

/* Sets the test's named event that key names, if any. */
static void set_named_event(const char* key)
{
    char name[256];
    if (!script_value(SCRIPT, key, name, sizeof name))
        return;
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (event != NULL) {
        SetEvent(event);
        CloseHandle(event);
    }
}

/* Lines first to last, numbered and padded to size, in 64 KiB writes;
 * with_end: MSG_WORK_DONE and MSG_RESULT 0 after them. */
static void write_lines(HANDLE pipe, unsigned long first, unsigned long last, unsigned long size, int with_end)
{
    static unsigned char chunk[65536];
    const unsigned char end[3] = {TAVRIN_MSG_WORK_DONE, TAVRIN_MSG_RESULT, 0};
    DWORD used = 0, written;
    for (unsigned long i = first; i <= last; i++) {
        if (used + size > sizeof chunk) {
            WriteFile(pipe, chunk, used, &written, NULL);
            used = 0;
        }
        unsigned char* line = chunk + used;
        line[0] = (unsigned char)script_number(SCRIPT, "line_type", TAVRIN_MSG_LOG);
        memset(line + 1, 'x', size - 2);
        int n = snprintf((char*)line + 1, size - 1, "line %lu ", i);
        line[1 + n] = 'x'; /* the padding goes on after the number */
        line[size - 1] = '\0';
        used += size;
    }
    if (with_end) {
        if (used + sizeof end > sizeof chunk) {
            WriteFile(pipe, chunk, used, &written, NULL);
            used = 0;
        }
        memcpy(chunk + used, end, sizeof end);
        used += sizeof end;
    }
    if (used > 0)
        WriteFile(pipe, chunk, used, &written, NULL);
}

/* The numbered lines, in one or two parts. */
static void numbered_lines(HANDLE pipe)
{
    unsigned long lines = script_number(SCRIPT, "lines", 0);
    unsigned long size = script_number(SCRIPT, "line_size", 80);
    char wait_name[256];
    if (lines == 0)
        return;
    if (size < 16 || size > TAVRIN_LOG_TEXT_MAX + 2)
        size = 80;
    const int twice = script_value(SCRIPT, "lines_wait", wait_name, sizeof wait_name);
    write_lines(pipe, 1, lines, size, !twice);
    set_named_event("lines_done");
    if (!twice)
        return;
    HANDLE go_on = OpenEventA(SYNCHRONIZE, FALSE, wait_name);
    if (go_on != NULL) {
        WaitForSingleObject(go_on, 60000);
        CloseHandle(go_on);
    }
    write_lines(pipe, lines + 1, 2 * lines, size, 1);
    set_named_event("lines_done2");
}

/* Frames gathered into writes of up to 64 KiB. */
struct frame_writer {
    HANDLE pipe;
    unsigned char chunk[65536];
    DWORD used;
};

static void put_frame(struct frame_writer* w, const unsigned char* frame, DWORD size)
{
    DWORD written;
    if (w->used + size > sizeof w->chunk) {
        WriteFile(w->pipe, w->chunk, w->used, &written, NULL);
        w->used = 0;
    }
    memcpy(w->chunk + w->used, frame, size);
    w->used += size;
}

/* A frame of type with a text: the type byte, the text, its NUL. */
static void put_text(struct frame_writer* w, unsigned char type, const char* text)
{
    unsigned char frame[256];
    size_t n = strlen(text);
    frame[0] = type;
    memcpy(frame + 1, text, n + 1);
    put_frame(w, frame, (DWORD)n + 2);
}

static void put_setup_line(struct frame_writer* w, unsigned long number)
{
    char text[255];
    memset(text, 'x', sizeof text - 1);
    int n = snprintf(text, sizeof text, "setup line %lu ", number);
    text[n] = 'x';
    text[sizeof text - 1] = '\0';
    put_text(w, TAVRIN_MSG_SYSLOG, text);
}

static void put_own_line(struct frame_writer* w, unsigned long* own)
{
    char text[64];
    snprintf(text, sizeof text, "own line %lu", ++*own);
    put_text(w, TAVRIN_MSG_LOG, text);
}

/* The run of around=N, as the comment at the top says. */
static void own_lines_around_setup_lines(HANDLE pipe)
{
    static struct frame_writer w;
    const unsigned long lines = script_number(SCRIPT, "around", 0);
    const unsigned long every = script_number(SCRIPT, "own_every", 10000);
    const unsigned char busy_begin = TAVRIN_MSG_BUSY_BEGIN, busy_end = TAVRIN_MSG_BUSY_END;
    const unsigned char end[3] = {TAVRIN_MSG_WORK_DONE, TAVRIN_MSG_RESULT, 0};
    unsigned long own = 0, i;
    DWORD written;
    if (lines == 0 || every == 0)
        return;
    w.pipe = pipe;
    w.used = 0;
    put_own_line(&w, &own);
    put_frame(&w, &busy_begin, 1);
    for (i = 1; i <= lines; i++) {
        put_setup_line(&w, i);
        if (i % every == 0)
            put_own_line(&w, &own);
    }
    put_frame(&w, &busy_end, 1);
    put_text(&w, TAVRIN_MSG_LOG, "driver update completed");
    put_frame(&w, end, sizeof end);
    for (; i <= lines + every; i++)
        put_setup_line(&w, i);
    put_own_line(&w, &own);
    if (w.used > 0)
        WriteFile(pipe, w.chunk, w.used, &written, NULL);
    set_named_event("around_done");
}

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
    set_named_event("started");
    if (script_number(SCRIPT, "connect", 1) == 0)
        return code;
    char wait_name[256];
    if (script_value(SCRIPT, "connect_wait", wait_name, sizeof wait_name)) {
        HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, wait_name);
        if (go != NULL) {
            WaitForSingleObject(go, 30000);
            CloseHandle(go);
        }
    }
    HANDLE pipe = CreateFileA(TAVRIN_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return code;
    set_named_event("connected");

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
            lines[i] = i % line_size == 0 ? (unsigned char)script_number(SCRIPT, "line_type", TAVRIN_MSG_LOG)
                       : i % line_size == line_size - 1 ? 0x00
                                                        : 'f';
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
    numbered_lines(pipe);
    own_lines_around_setup_lines(pipe);
    if (script_value(SCRIPT, "then", then, sizeof then) && strcmp(then, "hang") == 0) {
        Sleep(script_number(SCRIPT, "hang", 5000));
        if (script_number(SCRIPT, "mark_hang", 0) != 0)
            script_record(SCRIPT, "hang over");
    }
    CloseHandle(pipe);
    return code;
}
