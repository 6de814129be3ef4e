/* Programs run as scripts run them; see program_run.h. */
#include "program_run.h"

#include "installer_pipe.h"
#include "process_start.h"

#include <sddl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <thread>

using namespace tavrin;

// Gives back what each variable held before, for restore_env to put back. Each name should appear
// once in vars: a second entry would save the value the first one just set, and restore_env, going
// through the list in the same order, would end on that.
std::vector<env_var> set_env(const std::vector<env_var>& vars)
{
    std::vector<env_var> saved;
    for (const env_var& v : vars) {
        wchar_t old[4096];
        DWORD n = GetEnvironmentVariableW(v.name.c_str(), old, 4096);
        // GetEnvironmentVariableW returns 0 for an unset or empty variable, so both are saved as
        // not present.
        saved.push_back({v.name, n > 0 && n < 4096 ? old : L"", n > 0 && n < 4096});
        SetEnvironmentVariableW(v.name.c_str(), v.value.c_str());
    }
    return saved;
}

void restore_env(const std::vector<env_var>& saved)
{
    // A NULL value deletes the variable, where an empty string would not serve for one that was
    // never set.
    for (const env_var& v : saved)
        SetEnvironmentVariableW(v.name.c_str(), v.present ? v.value.c_str() : NULL);
}

std::vector<env_var> case_env(const e2e_case& c, const std::string& newdev_script)
{
    // A newdev_script of "wait_for=x" gives "record=<c.record>;wait_for=x"; an empty one leaves
    // the record part alone, with no trailing semicolon.
    return {{L"WINDIR", c.windir},
            {L"TAVRIN_NEWDEV", L"record=" + c.record + (newdev_script.empty() ? L"" : L";" + widen(newdev_script))}};
}

// Returns an empty string when the token's user cannot be read or converted.
std::string token_user_sid()
{
    HANDLE token;
    BYTE buffer[256];
    DWORD size;
    char* text = NULL;
    std::string sid;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // TokenUser fills the buffer with a TOKEN_USER and the SID its pointer refers to, so the
    // buffer has to outlive the conversion.
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(((TOKEN_USER*)buffer)->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

// The overlapped connect stays pending on s->connect after this returns, so *s must stay where it
// is until leave(). With instances at 1, nobody else can create a second instance of the pipe
// while this one is open.
void squat(squatter* s, DWORD instances)
{
    s->pipe = CreateNamedPipeW(INSTALLER_PIPE_NAME, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                               instances, 4096, 4096, 0, NULL);
    s->connect.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    ConnectNamedPipe(s->pipe, &s->connect);
}

void leave(squatter* s)
{
    DWORD unused;
    // Cancelling only asks for the end: the wait in GetOverlappedResult makes sure the system has
    // finished with s->connect before its event and the pipe are closed.
    CancelIoEx(s->pipe, &s->connect);
    GetOverlappedResult(s->pipe, &s->connect, &unused, TRUE);
    CloseHandle(s->connect.hEvent);
    CloseHandle(s->pipe);
}

program_run run_program(const std::wstring& exe, const std::wstring& args, const std::wstring& dir,
                        const std::vector<env_var>& env, bool merged, HANDLE read_after)
{
    program_run run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    // The child should inherit only the write ends; a read end held there would keep a pipe open
    // after this side closes its own.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = merged ? out_write : err_write;
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + exe + L"\" " + args;
    std::vector<env_var> saved = set_env(env);
    BOOL started = start_test_process(exe.c_str(), &command[0], TRUE, CREATE_NO_WINDOW, NULL, dir.c_str(), &startup,
                                      &process);
    // Taken before restore_env, whose calls can change the last error.
    DWORD start_error = GetLastError();
    restore_env(saved);
    // ReadFile reports the end of a pipe only once all its write handles are closed, so with these
    // left open the drains would never finish.
    CloseHandle(out_write);
    CloseHandle(err_write);
    auto drain = [read_after](HANDLE h, std::string* text) {
        char buffer[4096];
        DWORD got;
        // Holding back the reading lets the child meet a full pipe. Both drains wait on this
        // handle, so it has to stay signalled; after 60 s they read anyway.
        if (read_after != NULL)
            WaitForSingleObject(read_after, 60000);
        while (ReadFile(h, buffer, sizeof buffer, &got, NULL) && got > 0)
            text->append(buffer, got);
    };
    // Both pipes are read at the same time, or a child blocked on a full stderr would never reach
    // the end of its stdout. When merged, run.err stays empty.
    std::thread out_reader(drain, out_read, &run.out);
    drain(err_read, &run.err);
    out_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    EXPECT_TRUE(started) << narrow(exe) << ": error " << start_error;
    if (started) {
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &run.exit_code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return run;
}

std::wstring place_command(const e2e_case& c)
{
    // The copy replaces one left from an earlier call for the same case.
    std::wstring command = c.dir + L"\\tavrin-install.exe";
    EXPECT_TRUE(CopyFileW((bin_dir() + L"tavrin-install.exe").c_str(), command.c_str(), FALSE));
    return command;
}

// Reads one flat object with at least one member; nested objects and arrays are refused. Strings
// are stored unescaped and other values as their text, so -9 becomes "-9" and "true" looks the
// same as true. A repeated name keeps its last value, and members read before a failure stay in
// *object.
bool parse_json_object(const std::string& text, std::map<std::string, std::string>* object)
{
    size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n'))
            at++;
    };
    auto string = [&](std::string* out) {
        if (at >= text.size() || text[at] != '"')
            return false;
        for (at++; at < text.size() && text[at] != '"'; at++) {
            char c = text[at];
            if ((unsigned char)c < 0x20)
                return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (++at >= text.size())
                return false;
            // The two strings match by position: 'n' is at index 5 in from, and index 5 in to is
            // the newline.
            static const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            size_t k = from.find(text[at]);
            if (k != std::string::npos) {
                out->push_back(to[k]);
            } else if (text[at] == 'u' && at + 4 < text.size()) {
                wchar_t unit = (wchar_t)strtoul(text.substr(at + 1, 4).c_str(), NULL, 16);
                *out += narrow(std::wstring(1, unit));
                at += 4;
            } else {
                return false;
            }
        }
        // The loop stops on the closing quote or at the end of the text; only the quote counts as
        // success, and at is left just after it.
        return at++ < text.size();
    };
    skip();
    if (at >= text.size() || text[at++] != '{')
        return false;
    for (;;) {
        std::string name, value;
        skip();
        if (!string(&name))
            return false;
        skip();
        if (at >= text.size() || text[at++] != ':')
            return false;
        skip();
        if (at < text.size() && text[at] == '"') {
            if (!string(&value))
                return false;
        } else {
            while (at < text.size() && text[at] != ',' && text[at] != '}')
                value.push_back(text[at++]);
            if (value != "true" && value != "false" && value != "null" &&
                value.find_first_not_of("-0123456789") != std::string::npos)
                return false;
        }
        (*object)[name] = value;
        skip();
        if (at < text.size() && text[at] == ',') {
            at++;
            continue;
        }
        if (at >= text.size() || text[at++] != '}')
            return false;
        skip();
        // Anything but white space after the closing brace makes the parse fail.
        return at == text.size();
    }
}

// end must not be empty, or the search would never advance. Empty lines in between are kept, but a
// final end adds none: "a\n\nb\n" split at "\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text, const char* end)
{
    std::vector<std::string> out;
    size_t at = 0, next;
    while ((next = text.find(end, at)) != std::string::npos) {
        out.push_back(text.substr(at, next - at));
        at = next + strlen(end);
    }
    if (at < text.size())
        out.push_back(text.substr(at));
    return out;
}
