/*
 * The parent library and the tavrin-install command, over the real pipe:
 * whole runs of the real installer, a stand-in installer that breaks the
 * protocol, a squatter on the pipe name, and the pipe's access rights.
 */
#include "e2e_support.h"
#include "installation.h"
#include "installer_pipe.h"

#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <thread>

using namespace tavrin;
typedef std::vector<std::string> lines;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";
const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";
const char* const SID = "S-1-5-21-1-2-3-1001";
/* A device id that JSON has to escape. */
const char* const ODD_DEVICE_ID = "USB\\VID_1209&PID_0001\\SN \"42\"";

/* Environment variables of this process, which the library's installer
 * inherits; set for one run and put back afterwards. */
struct env_var {
    std::wstring name, value;
    bool present = true; /* false: the variable was not set */
};

std::vector<env_var> set_env(const std::vector<env_var>& vars)
{
    std::vector<env_var> saved;
    for (const env_var& v : vars) {
        wchar_t old[4096];
        DWORD n = GetEnvironmentVariableW(v.name.c_str(), old, 4096);
        saved.push_back({v.name, n > 0 && n < 4096 ? old : L"", n > 0 && n < 4096});
        SetEnvironmentVariableW(v.name.c_str(), v.value.c_str());
    }
    return saved;
}

void restore_env(const std::vector<env_var>& saved)
{
    for (const env_var& v : saved)
        SetEnvironmentVariableW(v.name.c_str(), v.present ? v.value.c_str() : NULL);
}

std::vector<env_var> case_env(const e2e_case& c, const std::string& newdev_script = "")
{
    return {{L"WINDIR", c.windir},
            {L"TAVRIN_NEWDEV", L"record=" + c.record + (newdev_script.empty() ? L"" : L";" + widen(newdev_script))}};
}

/* Every callback as one line, in the order they came. */
install_callbacks recording(lines* calls)
{
    install_callbacks cb;
    cb.on_log = [calls](const std::string& text) { calls->push_back("log " + text); };
    cb.on_setup_log = [calls](const std::string& text) { calls->push_back("setup " + text); };
    cb.on_request = [calls](uint8_t request, const std::string& reply) {
        calls->push_back(std::string("request ") + frame_type_name(request) + " '" + reply + "'");
    };
    cb.on_busy_begin = [calls] { calls->push_back("busy begin"); };
    cb.on_busy_end = [calls] { calls->push_back("busy end"); };
    cb.on_work_done = [calls] { calls->push_back("work done"); };
    cb.on_result = [calls](int code) { calls->push_back("result " + std::to_string(code)); };
    return cb;
}

bool is_log(const std::string& call)
{
    return call.compare(0, 4, "log ") == 0 || call.compare(0, 6, "setup ") == 0;
}

/* The calls that are not log lines must be exactly expected's; its log
 * lines must come in its order, where other log lines may come between
 * (later steps of the installer add lines of their own). */
void expect_calls(const lines& expected, const lines& got)
{
    lines want_events, got_events;
    for (const std::string& e : expected)
        if (!is_log(e))
            want_events.push_back(e);
    for (const std::string& g : got)
        if (!is_log(g))
            got_events.push_back(g);
    EXPECT_EQ(want_events, got_events);
    size_t at = 0;
    for (const std::string& e : expected) {
        while (at < got.size() && got[at] != e)
            at++;
        EXPECT_LT(at, got.size()) << "missing, or out of order: " << e;
        at = at < got.size() ? at + 1 : at;
    }
    if (testing::Test::HasFailure())
        for (const std::string& g : got)
            ADD_FAILURE() << "got: " << g;
}

/* Waits for a process by id, as a caller does after a time limit. */
DWORD wait_for_process(DWORD pid, DWORD wait_ms)
{
    DWORD code = STILL_ACTIVE;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == NULL)
        return code;
    if (WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

std::string token_user_sid()
{
    HANDLE token;
    BYTE buffer[256];
    DWORD size;
    char* text = NULL;
    std::string sid;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(((TOKEN_USER*)buffer)->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

TEST(Installation, FullRunGoesThroughTheCallbacks)
{
    struct Case {
        const char* what;
        std::vector<standin> standins;
        const char* hardware_id;
        elevation elevate;
        bool runas;
        int code;
        lines calls;
    } cases[] = {
        {"driver update, started as needed (directly: Wine reports an elevated token)",
         {NEWDEV},
         HWID,
         ELEVATE_IF_NEEDED,
         !running_elevated(),
         0,
         {
             "log got parameter tavrin_sample.inf",
             "request REQ_DEVICE_ID '" + std::string(DEVICE_ID) + "'",
             "log got device_id: '" + std::string(DEVICE_ID) + "'",
             "request REQ_HARDWARE_ID '" + std::string(HWID) + "'",
             "log got hardware_id: '" + std::string(HWID) + "'",
             "request REQ_USER_SID '" + std::string(SID) + "'",
             "log got user_sid: '" + std::string(SID) + "'",
             "busy begin",
             "log Installing driver for " + std::string(HWID) + " - please wait...",
             "busy end",
             "log driver update completed",
             "work done",
             "result 0",
         }},
        {"staging, started with runas",
         {NEWDEV},
         "",
         ELEVATE_ALWAYS,
         true,
         0,
         {
             "log got parameter tavrin_sample.inf",
             "request REQ_DEVICE_ID '" + std::string(DEVICE_ID) + "'",
             "request REQ_HARDWARE_ID ''",
             "log got hardware_id: ''",
             "request REQ_USER_SID '" + std::string(SID) + "'",
             "busy begin",
             "log Copying inf file (for the next time device is plugged) - please wait...",
             "busy begin",
             "busy end",
             "work done",
             "result 0",
         }},
        {"start-up failure",
         {CFGMGR32_INCOMPLETE},
         HWID,
         ELEVATE_NEVER,
         false,
         -11,
         {
             "log could not init DLLs",
             "work done",
             "result -11",
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case(row.standins);
        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = c.exe;
        o.device_id = DEVICE_ID;
        o.hardware_id = row.hardware_id;
        o.user_sid = SID;
        o.elevate = row.elevate;
        o.time_limit_ms = 30000;
        lines calls;
        o.callbacks = recording(&calls);
        install_outcome outcome;
        std::vector<env_var> saved = set_env(case_env(c));
        bool ok = run_installation(o, &outcome);
        restore_env(saved);

        ASSERT_TRUE(ok) << outcome.error;
        expect_calls(row.calls, calls);
        const result_info* info = describe_result(row.code);
        EXPECT_EQ(INSTALL_OK, outcome.problem);
        EXPECT_EQ("", outcome.error);
        EXPECT_EQ(row.code, outcome.result_code);
        EXPECT_STREQ(info->name, outcome.result_name);
        EXPECT_STREQ(info->meaning, outcome.result_meaning);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ((DWORD)row.code, outcome.exit_code);
        EXPECT_NE(0u, outcome.process_id);
        EXPECT_EQ(row.runas, outcome.elevated_start);
        if (row.hardware_id[0] != '\0' && row.code == 0) {
            EXPECT_EQ("UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + std::string(HWID) +
                          " inf=" + narrow(c.package) + "\\tavrin_sample.inf flags=1 reboot=null\n",
                      read_text_file(c.record))
                << "started in the package folder with the INF name";
        }
    }
}

TEST(Installation, TimeLimitIsAnErrorAndTheInstallerIsLeftToFinish)
{
    e2e_case c = prepare_case({NEWDEV});
    install_options o;
    o.inf_path = c.package + L"\\tavrin_sample.inf";
    o.installer = c.exe;
    o.hardware_id = HWID;
    o.time_limit_ms = 1000;
    lines calls;
    o.callbacks = recording(&calls);
    install_outcome outcome;
    std::vector<env_var> saved = set_env(case_env(c, "sleep=2500"));
    bool ok = run_installation(o, &outcome);
    restore_env(saved);

    EXPECT_FALSE(ok);
    EXPECT_EQ(INSTALL_TIME_LIMIT, outcome.problem);
    EXPECT_EQ("the installer did not end within 1000 ms", outcome.error);
    EXPECT_FALSE(outcome.exited);
    auto seen = [&calls](const char* call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    EXPECT_TRUE(seen("busy begin"));
    EXPECT_FALSE(seen("busy end")) << "still installing at the limit";
    EXPECT_EQ(0u, wait_for_process(outcome.process_id, 20000)) << "it finishes its installation on its own";
}

TEST(Installation, MisbehavingInstallerIsAnErrorNeverAResult)
{
    struct Case {
        const char* what;
        std::string script;
        DWORD limit_ms;
        install_problem problem;
        std::string error;
        lines calls;
    } cases[] = {
        {"a well-behaved run", "send=0807F5;exit=4294967285", 30000, INSTALL_OK, "", {"work done", "result -11"}},
        {"unknown type byte", "send=0068690009", 30000, INSTALL_BROKEN_STREAM,
         "the installer sent an unknown message type 0x09", {"log hi"}},
        {"unknown type after the result", "send=0807000A", 30000, INSTALL_BROKEN_STREAM,
         "the installer sent an unknown message type 0x0A", {"work done", "result 0"}},
        {"closed inside a log line", "send=08070000616263", 30000, INSTALL_BROKEN_STREAM,
         "the installer closed the pipe in the middle of a message", {"work done", "result 0"}},
        {"closed inside the result", "send=0807", 30000, INSTALL_BROKEN_STREAM,
         "the installer closed the pipe in the middle of a message", {"work done"}},
        {"closed without a result", "send=00780008", 30000, INSTALL_BROKEN_STREAM,
         "the installer closed the pipe without sending a result", {"log x", "work done"}},
        {"two results", "send=07000700", 30000, INSTALL_BROKEN_STREAM, "the installer sent 2 results",
         {"result 0", "result 0"}},
        {"log line over 254 bytes", "send=00" + std::string(2 * 255, '7') + "00", 30000, INSTALL_BROKEN_STREAM,
         "the installer sent an overlong log line", {}},
        {"never closes the pipe", "send=080700;then=hang;hang=4000", 1500, INSTALL_TIME_LIMIT,
         "the installer did not end within 1500 ms", {"work done", "result 0"}},
        {"ends without connecting", "connect=0;exit=3", 30000, INSTALL_NOT_CONNECTED,
         "the installer ended without connecting to the pipe", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        const std::wstring fake = c.dir + L"\\standin_installer.exe";
        ASSERT_TRUE(CopyFileW((bin_dir() + L"stand-ins\\standin_installer.exe").c_str(), fake.c_str(), FALSE));
        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        o.elevate = ELEVATE_NEVER;
        o.time_limit_ms = row.limit_ms;
        lines calls;
        o.callbacks = recording(&calls);
        install_outcome outcome;
        std::vector<env_var> saved =
            set_env({{L"TAVRIN_FAKE_INSTALLER", widen(row.script) + L";record=" + c.record}});
        bool ok = run_installation(o, &outcome);
        restore_env(saved);
        wait_for_process(outcome.process_id, 20000);

        EXPECT_EQ(row.problem == INSTALL_OK, ok);
        EXPECT_EQ(row.problem, outcome.problem);
        EXPECT_EQ(row.error, outcome.error);
        EXPECT_EQ(row.calls, calls);
        EXPECT_EQ("argc=2 arg1=tavrin_sample.inf cwd=" + narrow(c.package) + " show=default\n",
                  read_text_file(c.record))
            << "the INF name is the only argument, the package folder the working folder";
    }
}

TEST(Installation, StartsDirectlyOrWithRunas)
{
    struct Case {
        elevation elevate;
        bool runas;
    } cases[] = {
        {ELEVATE_NEVER, false},
        {ELEVATE_ALWAYS, true},
        {ELEVATE_IF_NEEDED, !running_elevated()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "elevation mode " << row.elevate);
        e2e_case c = prepare_case();
        const std::wstring fake = c.dir + L"\\standin_installer.exe";
        ASSERT_TRUE(CopyFileW((bin_dir() + L"stand-ins\\standin_installer.exe").c_str(), fake.c_str(), FALSE));
        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        o.elevate = row.elevate;
        install_outcome outcome;
        std::vector<env_var> saved = set_env({{L"TAVRIN_FAKE_INSTALLER", L"send=080700;record=" + c.record}});
        EXPECT_TRUE(run_installation(o, &outcome)) << outcome.error;
        restore_env(saved);
        EXPECT_EQ(row.runas, outcome.elevated_start);
        EXPECT_EQ("argc=2 arg1=tavrin_sample.inf cwd=" + narrow(c.package) +
                      (row.runas ? " show=hide\n" : " show=default\n"),
                  read_text_file(c.record));
    }
}

/* Someone else's pipe on the installer's name, waiting for a client. */
struct squatter {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED connect = {};
};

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
    CancelIoEx(s->pipe, &s->connect);
    GetOverlappedResult(s->pipe, &s->connect, &unused, TRUE);
    CloseHandle(s->connect.hEvent);
    CloseHandle(s->pipe);
}

/* A program run with its output on pipes (not a console). */
struct program_run {
    std::string out, err;
    DWORD exit_code = STILL_ACTIVE;
};

program_run run_program(const std::wstring& exe, const std::wstring& args, const std::wstring& dir,
                        const std::vector<env_var>& env)
{
    program_run run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + exe + L"\" " + args;
    std::vector<env_var> saved = set_env(env);
    BOOL started = CreateProcessW(exe.c_str(), &command[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, dir.c_str(),
                                  &startup, &process);
    restore_env(saved);
    CloseHandle(out_write);
    CloseHandle(err_write);
    auto drain = [](HANDLE h, std::string* text) {
        char buffer[4096];
        DWORD got;
        while (ReadFile(h, buffer, sizeof buffer, &got, NULL) && got > 0)
            text->append(buffer, got);
    };
    std::thread out_reader(drain, out_read, &run.out);
    drain(err_read, &run.err);
    out_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    EXPECT_TRUE(started) << narrow(exe);
    if (started) {
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &run.exit_code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return run;
}

/* tavrin-install.exe beside c's installer, as it ships. */
std::wstring place_command(const e2e_case& c)
{
    std::wstring command = c.dir + L"\\tavrin-install.exe";
    EXPECT_TRUE(CopyFileW((bin_dir() + L"tavrin-install.exe").c_str(), command.c_str(), FALSE));
    return command;
}

TEST(PipeSafety, SquattedNameIsRefusedBeforeAnythingStarts)
{
    struct Case {
        const char* what;
        DWORD instances;
    } cases[] = {
        {"squatter allowing one instance", 1},
        {"squatter allowing any number (Wine ignores the first-instance flag)", PIPE_UNLIMITED_INSTANCES},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        const std::wstring fake = c.dir + L"\\standin_installer.exe";
        ASSERT_TRUE(CopyFileW((bin_dir() + L"stand-ins\\standin_installer.exe").c_str(), fake.c_str(), FALSE));
        const std::wstring command = place_command(c);
        squatter s;
        squat(&s, row.instances);
        ASSERT_NE(INVALID_HANDLE_VALUE, s.pipe);

        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        install_outcome outcome;
        std::vector<env_var> saved = set_env({{L"TAVRIN_FAKE_INSTALLER", L"record=" + c.record}});
        EXPECT_FALSE(run_installation(o, &outcome));
        restore_env(saved);
        program_run run = run_program(command, L"--json --installer \"" + fake + L"\" tavrin_sample.inf", c.package,
                                      {{L"TAVRIN_FAKE_INSTALLER", L"record=" + c.record}});

        EXPECT_EQ(INSTALL_PIPE_TAKEN, outcome.problem);
        EXPECT_EQ("another process already holds the pipe \\\\.\\pipe\\tavrin-installer; the installer was not started",
                  outcome.error);
        EXPECT_EQ(0u, outcome.process_id);
        EXPECT_EQ(1u, run.exit_code);
        EXPECT_NE(std::string::npos, run.out.find("\"problem\":\"pipe-taken\"")) << run.out;
        /* Anything started would have recorded itself and connected to the squatter. */
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(s.connect.hEvent, 1500));
        EXPECT_FALSE(file_exists(c.record));
        leave(&s);
    }
}

TEST(PipeSafety, OnlySystemAdministratorsAndTheUserMayOpenThePipe)
{
    HANDLE pipe;
    DWORD error;
    ASSERT_EQ(PIPE_CREATED, create_installer_pipe(false, &pipe, &error)) << error;

    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_EQ((DWORD)ERROR_SUCCESS,
              GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL, &sd));
    ASSERT_NE(nullptr, dacl);
    lines aces;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace;
        GetAce(dacl, i, (void**)&ace);
        char* sid = NULL;
        ConvertSidToStringSidA(&ace->SidStart, &sid);
        char line[256];
        snprintf(line, sizeof line, "type %d mask 0x%08lX %s", ace->Header.AceType, ace->Mask, sid);
        aces.push_back(line);
        LocalFree(sid);
    }
    EXPECT_EQ((lines{"type 0 mask 0x001F01FF S-1-5-18", "type 0 mask 0x001F01FF S-1-5-32-544",
                     "type 0 mask 0x001F01FF " + token_user_sid()}),
              aces);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision;
    GetSecurityDescriptorControl(sd, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited";
    LocalFree(sd);

    DWORD flags = 0, max_instances = 0;
    ASSERT_TRUE(GetNamedPipeInfo(pipe, &flags, NULL, NULL, &max_instances));
    EXPECT_EQ((DWORD)(PIPE_SERVER_END | PIPE_TYPE_BYTE), flags);
    EXPECT_EQ(1u, max_instances);

    HANDLE second;
    EXPECT_EQ(PIPE_NAME_TAKEN, create_installer_pipe(false, &second, &error)) << "no second instance";
    CloseHandle(pipe);
}

/* A flat JSON object: names to values, strings unescaped, other values as
 * written ("true", "-11", "null"). False when the text is not one. */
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
        return at == text.size();
    }
}

lines split_lines(const std::string& text, const char* end)
{
    lines out;
    size_t at = 0, next;
    while ((next = text.find(end, at)) != std::string::npos) {
        out.push_back(text.substr(at, next - at));
        at = next + strlen(end);
    }
    if (at < text.size())
        out.push_back(text.substr(at));
    return out;
}

TEST(Command, PlainLinesWhenNotAConsole)
{
    e2e_case c = prepare_case({NEWDEV});
    program_run run = run_program(place_command(c), L"tavrin_sample.inf", c.package, case_env(c));
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_EQ(0u, run.exit_code) << run.err;
    EXPECT_EQ("", run.err);

    for (size_t i = 0; i < run.out.size(); i++) {
        unsigned char ch = (unsigned char)run.out[i];
        bool line_end = ch == '\r' && i + 1 < run.out.size() && run.out[i + 1] == '\n';
        bool after_cr = ch == '\n' && i > 0 && run.out[i - 1] == '\r';
        EXPECT_TRUE(ch >= 0x20 || line_end || after_cr) << "control byte " << (int)ch << " at " << i;
    }
    lines got = split_lines(run.out, "\r\n");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("installing " + narrow(c.package) + "\\tavrin_sample.inf", got.front());
    EXPECT_EQ("result 0 RC_SUCCESS: the driver was installed or the INF staged", got.back());
    const lines expected = {
        "  got parameter tavrin_sample.inf",
        "  got hardware_id: ''",
        "  ... waiting for Windows",
        "  Copying inf file (for the next time device is plugged) - please wait...",
        "  ... Windows answered after #.# s",
        "  copied inf to " + narrow(windows) + "\\inf\\tavrin_sample.inf",
    };
    size_t at = 0;
    for (const std::string& want : expected) {
        while (at < got.size()) {
            std::string line = got[at];
            for (char& ch : line)
                if (want.find('#') != std::string::npos && ch >= '0' && ch <= '9')
                    ch = '#';
            if (line == want)
                break;
            at++;
        }
        EXPECT_LT(at, got.size()) << "missing, or out of order: " << want << "\n" << run.out;
        at = at < got.size() ? at + 1 : at;
    }
}

TEST(Command, JsonLinesParseBack)
{
    const std::string sid = token_user_sid();
    struct Case {
        const char* what;
        std::vector<standin> standins;
        int code;
        const char* name;
        lines types; /* every object's type but MSG_LOG's */
    } cases[] = {
        {"driver update",
         {NEWDEV},
         0,
         "RC_SUCCESS",
         {"REQ_DEVICE_ID", "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN", "MSG_BUSY_END", "MSG_WORK_DONE",
          "MSG_RESULT", "summary"}},
        {"start-up failure", {CFGMGR32_INCOMPLETE}, -11, "RC_INIT_FAILED", {"MSG_WORK_DONE", "MSG_RESULT", "summary"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case(row.standins);
        program_run run = run_program(place_command(c),
                                      L"--json --user-sid auto --device-id \"USB\\VID_1209&PID_0001\\SN \\\"42\\\"\" "
                                      L"--hardware-id=" + widen(HWID) + L" tavrin_sample.inf",
                                      c.package, case_env(c));
        EXPECT_EQ((DWORD)row.code, run.exit_code) << run.err;

        std::vector<std::map<std::string, std::string>> objects;
        for (const std::string& line : split_lines(run.out, "\n")) {
            std::map<std::string, std::string> object;
            EXPECT_TRUE(parse_json_object(line, &object)) << line;
            objects.push_back(object);
        }
        ASSERT_FALSE(objects.empty());
        lines types;
        long long last_ms = 0;
        for (auto& object : objects) {
            if (object["type"] != "MSG_LOG")
                types.push_back(object["type"]);
            long long ms = atoll(object["ms"].c_str());
            EXPECT_LE(last_ms, ms) << "times only grow";
            last_ms = ms;
            if (object["type"] == "REQ_USER_SID") {
                EXPECT_EQ(sid, object["reply"]) << "auto is the current user";
            } else if (object["type"] == "REQ_DEVICE_ID") {
                EXPECT_EQ(ODD_DEVICE_ID, object["reply"]);
            } else if (object["type"] == "MSG_RESULT") {
                EXPECT_EQ(std::to_string(row.code), object["code"]);
            }
        }
        EXPECT_EQ(row.types, types);
        std::map<std::string, std::string>& summary = objects.back();
        EXPECT_EQ("true", summary["ok"]);
        EXPECT_EQ(std::to_string(row.code), summary["code"]);
        EXPECT_EQ(row.name, summary["name"]);
        EXPECT_EQ(describe_result(row.code)->meaning, summary["meaning"]);
        EXPECT_EQ(std::to_string(row.code), summary["exit_code"]);
        if (row.code == 0) {
            bool logged = false;
            for (auto& object : objects)
                logged = logged || object["text"] == "got device_id: '" + std::string(ODD_DEVICE_ID) + "'";
            EXPECT_TRUE(logged) << "log texts come back whole";
        }
    }
}

TEST(Command, UsageAndRefusals)
{
    struct Case {
        std::wstring args;
        DWORD exit_code;
        std::string out_start; /* what stdout begins with */
        std::string err;
    } cases[] = {
        {L"--help", 0, "usage: tavrin-install [options] PATH\\TO\\DRIVER.inf\n", ""},
        {L"--version", 0, "tavrin-install 1.", ""},
        {L"", 2, "", "tavrin-install: no INF given (see --help)\r\n"},
        {L"--frobnicate tavrin_sample.inf", 2, "", "tavrin-install: unknown option --frobnicate (see --help)\r\n"},
        {L"tavrin_sample.inf --hardware-id", 2, "", "tavrin-install: --hardware-id needs a value (see --help)\r\n"},
        {L"a.inf b.inf", 2, "", "tavrin-install: more than one INF given: b.inf (see --help)\r\n"},
        {L"--time-limit 0 tavrin_sample.inf", 2, "",
         "tavrin-install: --time-limit takes whole seconds from 1 to 86400 (see --help)\r\n"},
        {L"missing.inf", 1, "installing ", "tavrin-install: the INF file missing.inf does not exist\r\n"},
        {L"--hardware-id " + std::wstring(512, L'x') + L" tavrin_sample.inf", 1, "installing ",
         "tavrin-install: the hardware id is longer than 511 bytes (512)\r\n"},
        {L"--quiet tavrin_sample.inf", 0, "result 0 RC_SUCCESS: the driver was installed or the INF staged\r\n", ""},
    };
    e2e_case c = prepare_case({NEWDEV});
    const std::wstring command = place_command(c);
    for (const Case& row : cases) {
        SCOPED_TRACE(narrow(row.args.substr(0, 60)));
        program_run run = run_program(command, row.args, c.package, case_env(c));
        EXPECT_EQ(row.exit_code, run.exit_code);
        EXPECT_EQ(row.out_start, run.out.substr(0, row.out_start.size()));
        EXPECT_EQ(row.err, run.err);
    }
}

} // namespace
