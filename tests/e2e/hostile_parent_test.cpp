/*
 * Parents that break their side of the protocol, with the real exe over
 * the real pipe: answers that do not fit, a late answer, bytes nobody asked
 * for, a parent that leaves, stops reading or is killed. Whatever the
 * parent does, the installer must end in bounded time without spinning,
 * put the restore-point policy back (the stand-in group policy object
 * hands out a key of the test's own) and exit with the result it sent.
 */
#include "../stand-ins/generated_lines.h"
#include "../stand-ins/group_policy_standin.h"
#include "run_streams.h"

#include <tlhelp32.h>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

const char* const MACHINE_KEY = "Software\\Tavrin Tests\\Hostile";
const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN1";
const char* const SID = "S-1-5-18";
const DWORD RUN_LIMIT_MS = 30000; /* against a hang only */
const size_t REPLY_SIZE = 512;     /* the largest answer the installer reads */
const DWORD SMALL_PIPE_BUFFER = 16; /* less than any log frame of the requests */

const char* const POLICY_OFF = "MSG_LOG successfully disabled the system restore point creation setting";
const char* const POLICY_BACK = "MSG_LOG successfully restored the system restore point creation setting";

std::string policy_calls(int add)
{
    return "CreateInstance outer=null iid={EA502723-A23D-11D1-A7D3-0000F87571E3}\n"
           "OpenLocalMachineGPO flags=1\n"
           "GetRegistryKey section=2\n"
           "Save machine=1 add=" +
           std::to_string(add) +
           " extension={35378EAC-683F-11D2-A89A-00C04FBBCFA2} tool={3D271CFC-2BC6-4AC2-B633-3BDFF5BDAB2A}\n"
           "destroyed\n";
}

/* What the stand-ins record for a run that switched the policy off, made
 * the update call (or not) and put the policy back. */
std::string run_record(const e2e_case& c, const std::string& hardware_id)
{
    std::string update = hardware_id.empty() ? "" : update_record(hardware_id, narrow(c.package) + "\\tavrin_sample.inf");
    return policy_calls(1) + update + policy_calls(0);
}

lines before_installing_with_policy()
{
    return join({{LOCK_LINE}, reader_start_lines(), {POLICY_OFF}});
}

lines run_end_with_policy(int result)
{
    return {"MSG_WORK_DONE", "MSG_RESULT " + std::to_string(result), POLICY_BACK, READER_END_LINE};
}

lines staged_run_tail(const std::string& device_id)
{
    return join({{"MSG_BUSY_BEGIN"}, staging(), {log_line("copied inf to " + staged_inf("tavrin_sample.inf"))},
                 after_installed(device_id), run_end_with_policy(0)});
}

/* A text of exactly n bytes that begins with head. */
std::string padded(const std::string& head, size_t n)
{
    std::string text = head;
    while (text.size() < n)
        text += (char)('A' + text.size() % 26);
    return text;
}

class HostileParent : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(register_group_policy_standin(bin_dir() + L"stand-ins\\standin_group_policy.dll"));
        put_policy_value(MACHINE_KEY, {DWORD_VALUE, 0});
        DeleteFileW(widen(staged_inf("tavrin_sample.inf")).c_str());
    }
    void TearDown() override
    {
        unregister_group_policy_standin();
        RegDeleteTreeA(HKEY_CURRENT_USER, MACHINE_KEY);
    }

    static session_options options(const e2e_case& c, const std::string& hardware_id,
                                   const std::wstring& newdev_script = L"")
    {
        session_options o = case_options(c, L"tavrin_sample.inf", DEVICE_ID, hardware_id, SID);
        o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + newdev_script);
        o.env.push_back(L"TAVRIN_GPO=record=" + c.record + L";machine=" + widen(MACHINE_KEY));
        o.time_limit_ms = RUN_LIMIT_MS;
        return o;
    }
};

/* What every row checks of a run that ended: its exit code, the result it
 * sent if the parent saw one, the policy back as it was, and that it did
 * not spin while it went on. A thread that spins on system calls under
 * Wine shows about half the time it spins as its CPU time (the rest is
 * the Wine server's); an installer that waits as it should, a few per
 * cent of its run. */
void expect_ended_well(const session_result& r, const e2e_case& c, int result, const std::string& record)
{
    EXPECT_EQ((DWORD)result, r.exit_code) << "exit code";
    for (const frame& f : r.frames) {
        if (f.type == FRAME_RESULT) {
            EXPECT_EQ(result, f.result) << "MSG_RESULT against the exit code";
        }
    }
    EXPECT_EQ("REG_DWORD 0x0", read_policy_value(MACHINE_KEY)) << "the policy as it was before the run";
    EXPECT_EQ(record, read_text_file(c.record));
    EXPECT_GE(r.cpu_ms, 0.0);
    EXPECT_LT(r.cpu_ms, r.lifetime_ms / 4) << "CPU time against the run's " << r.lifetime_ms << " ms";
}

/* Waits up to 10 s until the installer has written something we have not
 * read yet. */
bool wait_for_unread_bytes(HANDLE pipe)
{
    for (int i = 0; i < 1000; i++) {
        DWORD waiting = 0;
        if (PeekNamedPipe(pipe, NULL, 0, NULL, &waiting, NULL) && waiting > 0)
            return true;
        Sleep(10);
    }
    return false;
}

TEST_F(HostileParent, AnswersOutsideTheRulesCostOnlyTheirOwnRequests)
{
    const std::string long_device = padded(DEVICE_ID, REPLY_SIZE);
    const std::string long_hardware = padded(std::string(SAMPLE_HWID) + "&REV_", REPLY_SIZE);
    const std::string long_sid = padded("S-1-5-21-", REPLY_SIZE);
    const std::string cut_device = long_device.substr(0, REPLY_SIZE - 1);
    const std::string cut_hardware = long_hardware.substr(0, REPLY_SIZE - 1);
    const std::string overlong_hardware = padded(std::string(SAMPLE_HWID) + "&REV_", 700);

    struct Case {
        const char* what;
        std::wstring newdev; /* more of the stand-in newdev's script */
        std::function<void(session_options*)> script;
        lines frames;
        std::vector<uint8_t> requests;
        std::string installed_for; /* the hardware id the update is made for, or "" */
    } cases[] = {
        {"512 bytes without a NUL: cut at 511",
         L"",
         [&](session_options* o) {
             o->answers[0].bytes = long_device;
             o->answers[1].bytes = long_hardware;
             o->answers[2].bytes = long_sid;
         },
         join({{log_line("got parameter tavrin_sample.inf")},
               answered_requests(cut_device, cut_hardware, long_sid.substr(0, REPLY_SIZE - 1)),
               before_installing_with_policy(), driver_update(cut_hardware), {log_line("driver update completed")},
               after_installed(cut_device), run_end_with_policy(0)}),
         {FRAME_REQ_DEVICE_ID, FRAME_REQ_HARDWARE_ID, FRAME_REQ_USER_SID},
         cut_hardware},
        {"700 bytes in one message: refused, and nothing more is asked",
         L"",
         [&](session_options* o) {
             o->message_mode = true;
             o->answers[1] = reply_text(overlong_hardware);
         },
         join({{log_line("got parameter tavrin_sample.inf"), "REQ_DEVICE_ID",
                log_line("got device_id: '" + std::string(DEVICE_ID) + "'"), "REQ_HARDWARE_ID",
                log_line("answer longer than 512 bytes refused"), log_line("failed to read hardware_id"),
                not_requesting("user_sid", "hardware_id", false)},
               before_installing_with_policy(), staged_run_tail(DEVICE_ID)}),
         {FRAME_REQ_DEVICE_ID, FRAME_REQ_HARDWARE_ID},
         ""},
        /* An answer after the 5000 ms could only be taken for the next
         * question: there is none. */
        {"device id answered after 6 s: no further request, no update for it",
         L"",
         [&](session_options* o) { o->answers[0].delay_ms = 6000; },
         join({{log_line("got parameter tavrin_sample.inf"), "REQ_DEVICE_ID", log_line("message request: timed out"),
                log_line("failed to read device_id"), not_requesting("hardware_id", "device_id", true),
                not_requesting("user_sid", "device_id", true)},
               before_installing_with_policy(), staged_run_tail("")}),
         {FRAME_REQ_DEVICE_ID},
         ""},
        {"hardware id answered after 6 s: no further request, the INF is staged",
         L"",
         [&](session_options* o) { o->answers[1].delay_ms = 6000; },
         join({{log_line("got parameter tavrin_sample.inf"), "REQ_DEVICE_ID",
                log_line("got device_id: '" + std::string(DEVICE_ID) + "'"), "REQ_HARDWARE_ID",
                log_line("message request: timed out"), log_line("failed to read hardware_id"),
                not_requesting("user_sid", "hardware_id", true)},
               before_installing_with_policy(), staged_run_tail(DEVICE_ID)}),
         {FRAME_REQ_DEVICE_ID, FRAME_REQ_HARDWARE_ID},
         ""},
        {"bytes before the first request: none is asked, the INF is staged",
         L"",
         [&](session_options* o) { o->early_bytes = std::string("unasked\0", 8); },
         join({{log_line("got parameter tavrin_sample.inf"), log_line("received unexpected data"),
                log_line("failed to read device_id"), not_requesting("hardware_id", "device_id", false),
                not_requesting("user_sid", "device_id", false)},
               before_installing_with_policy(), staged_run_tail("")}),
         {},
         ""},
        /* The late answer lands after the installer has given up its
         * read, where a next request would once have taken it for its
         * own: an answer that comes while it logs the time-out still
         * completes the old read and is dropped with it. After the
         * time-out it logs one more line; a pipe that holds less than that
         * line makes the write wait for us, and we answer as soon as the
         * line is there. */
        {"answer just after the 5000 ms: no next request reads it",
         L"",
         [&](session_options* o) {
             o->installer_buffer_size = SMALL_PIPE_BUFFER;
             o->answers[1].silent = true;
             o->after_frame = [](const frame& f, HANDLE pipe) {
                 if (f.type == FRAME_LOG && f.text == "message request: timed out") {
                     EXPECT_TRUE(wait_for_unread_bytes(pipe)) << "no line after the time-out";
                     EXPECT_TRUE(write_whole(pipe, std::string(SAMPLE_HWID) + '\0'));
                 }
                 return KEEP_READING;
             };
         },
         join({{log_line("got parameter tavrin_sample.inf"), "REQ_DEVICE_ID",
                log_line("got device_id: '" + std::string(DEVICE_ID) + "'"), "REQ_HARDWARE_ID",
                log_line("message request: timed out"), log_line("failed to read hardware_id"),
                not_requesting("user_sid", "hardware_id", true)},
               before_installing_with_policy(), staged_run_tail(DEVICE_ID)}),
         {FRAME_REQ_DEVICE_ID, FRAME_REQ_HARDWARE_ID},
         ""},
        {"bytes written while the driver installs are never read",
         L";sleep=1000",
         [&](session_options* o) {
             o->after_frame = [](const frame& f, HANDLE pipe) {
                 if (f.type == FRAME_BUSY_BEGIN) {
                     EXPECT_TRUE(write_whole(pipe, std::string("unasked\0", 8) + std::string(600, 'u')));
                 }
                 return KEEP_READING;
             };
         },
         join({{log_line("got parameter tavrin_sample.inf")}, answered_requests(DEVICE_ID, SAMPLE_HWID, SID),
               before_installing_with_policy(), driver_update(SAMPLE_HWID), {log_line("driver update completed")},
               after_installed(DEVICE_ID), run_end_with_policy(0)}),
         {FRAME_REQ_DEVICE_ID, FRAME_REQ_HARDWARE_ID, FRAME_REQ_USER_SID},
         SAMPLE_HWID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        e2e_case c = prepare_case({NEWDEV});
        session_options o = options(c, SAMPLE_HWID, k.newdev);
        k.script(&o);
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_EQ(k.frames, render_frames(r.frames));
        EXPECT_EQ(k.requests, r.requests_seen);
        expect_ended_well(r, c, 0, run_record(c, k.installed_for));
    }
}

/* The syslog texts among frames, and the other frames rendered. */
void split_frames(const std::vector<frame>& frames, std::vector<std::string>* syslog, lines* others)
{
    for (const frame& f : frames) {
        if (f.type == FRAME_SYSLOG)
            syslog->push_back(f.text);
        else
            others->push_back(render_frames({f})[0]);
    }
}

bool starts_with(const lines& whole, const lines& part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST_F(HostileParent, WithoutItsParentTheInstallerFinishesAlone)
{
    const lines whole_run = join({{log_line("got parameter tavrin_sample.inf")},
                                  answered_requests(DEVICE_ID, SAMPLE_HWID, SID), before_installing_with_policy(),
                                  driver_update(SAMPLE_HWID), {log_line("driver update completed")},
                                  after_installed(DEVICE_ID), run_end_with_policy(0)});
    auto close_at = [](uint8_t type) {
        return [type](const frame& f, HANDLE) { return f.type == type ? CLOSE_OUR_END : KEEP_READING; };
    };
    const unsigned FLOOD = 20000; /* far more than the pipe holds */
    struct Case {
        const char* what;
        std::wstring newdev;
        std::function<void(session_options*)> script;
        lines frames; /* all the parent saw, syslog lines aside */
        std::string installed_for;
    } cases[] = {
        {"closed before the requests",
         L"",
         [](session_options* o) { o->close_after_connect = true; },
         {},
         ""},
        {"closed between the requests",
         L"",
         [&](session_options* o) { o->after_frame = close_at(FRAME_REQ_DEVICE_ID); },
         {log_line("got parameter tavrin_sample.inf"), "REQ_DEVICE_ID"},
         ""},
        {"closed after the requests",
         L"",
         [&](session_options* o) { o->after_frame = close_at(FRAME_REQ_USER_SID); },
         {log_line("got parameter tavrin_sample.inf"), "REQ_DEVICE_ID", log_line("got device_id: '" + std::string(DEVICE_ID) + "'"),
          "REQ_HARDWARE_ID", log_line("got hardware_id: '" + std::string(SAMPLE_HWID) + "'"), "REQ_USER_SID"},
         SAMPLE_HWID},
        /* Its writes wait for a reader that never comes; the installer
         * gives them up and goes on without sending. */
        {"open but no longer read while the setup log floods",
         L";generate=" + std::to_wstring(FLOOD) + L";burst=100",
         [](session_options* o) {
             o->after_frame = [](const frame& f, HANDLE) {
                 return f.type == FRAME_BUSY_BEGIN ? READ_AFTER_EXIT : KEEP_READING;
             };
         },
         {}, /* checked below: what the pipe held */
         SAMPLE_HWID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        e2e_case c = prepare_case({NEWDEV});
        session_options o = options(c, SAMPLE_HWID, k.newdev);
        k.script(&o);
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_TRUE(r.connected);
        std::vector<std::string> syslog;
        lines others;
        split_frames(r.frames, &syslog, &others);
        if (k.newdev.empty()) {
            EXPECT_EQ(k.frames, others);
            EXPECT_EQ(0u, syslog.size());
        } else {
            /* Whole frames up to where it gave up, the setup log's lines in
             * order from the first. The reader's forwarding fills the pipe
             * before it can end, so its last line is never sent; how much
             * of main's gets in first is a matter of timing. */
            EXPECT_TRUE(starts_with(whole_run, others)) << testing::PrintToString(others);
            EXPECT_LT(others.size(), whole_run.size()) << "all sent: the pipe never stalled";
            EXPECT_GT(syslog.size(), 0u);
            EXPECT_LT(syslog.size(), (size_t)FLOOD);
            for (size_t i = 0; i < syslog.size(); i++) {
                char want[GENERATED_LINE_MAX * 2];
                generated_line_utf8((unsigned)i + 1, FLOOD, want, sizeof want);
                ASSERT_EQ(want, syslog[i]) << "setup-log line " << i + 1;
            }
        }
        if (k.installed_for.empty()) {
            EXPECT_TRUE(file_exists(widen(staged_inf("tavrin_sample.inf")))) << "staged without a hardware id";
        }
        expect_ended_well(r, c, 0, run_record(c, k.installed_for));
    }
}

/* The process that parent started from exe_name, or NULL; opened to be
 * waited for and asked its times and exit code. */
HANDLE open_child(DWORD parent, const wchar_t* exe_name)
{
    HANDLE child = NULL;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    if (snapshot == INVALID_HANDLE_VALUE)
        return NULL;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && child == NULL; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, exe_name) == 0)
            child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
    CloseHandle(snapshot);
    return child;
}

/* Waits up to 20 s until the file holds text. */
bool wait_for_text(const std::wstring& path, const std::string& text)
{
    for (int i = 0; i < 2000; i++) {
        if (read_text_file(path).find(text) != std::string::npos)
            return true;
        Sleep(10);
    }
    return false;
}

/* A real parent, tavrin-install, killed while the driver installs. Its
 * end of the pipe goes with it: every later write fails at once, and the
 * installer finishes the run on its own. */
TEST_F(HostileParent, KilledParentLeavesTheInstallerToFinish)
{
    e2e_case c = prepare_case({NEWDEV});
    const std::wstring command = c.dir + L"\\tavrin-install.exe";
    ASSERT_TRUE(CopyFileW((bin_dir() + L"tavrin-install.exe").c_str(), command.c_str(), FALSE));
    const std::vector<std::pair<std::wstring, std::wstring>> env = {
        {L"WINDIR", c.windir},
        {L"TAVRIN_NEWDEV", L"record=" + c.record + L";sleep=2000"},
        {L"TAVRIN_GPO", L"record=" + c.record + L";machine=" + widen(MACHINE_KEY)},
    };
    for (const auto& e : env)
        SetEnvironmentVariableW(e.first.c_str(), e.second.c_str());
    std::wstring line = L"\"" + command + L"\" --quiet --installer \"" + c.exe + L"\" --device-id " + widen(DEVICE_ID) +
                        L" --hardware-id " + widen(SAMPLE_HWID) + L" \"" + c.package + L"\\tavrin_sample.inf\"";
    STARTUPINFOW startup;
    PROCESS_INFORMATION parent;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    BOOL started = CreateProcessW(command.c_str(), &line[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, c.dir.c_str(),
                                  &startup, &parent);
    for (const auto& e : env)
        SetEnvironmentVariableW(e.first.c_str(), NULL);
    ASSERT_TRUE(started);

    EXPECT_TRUE(wait_for_text(c.record, "UpdateDriverForPlugAndPlayDevicesW")) << "the update never began";
    HANDLE installer = open_child(parent.dwProcessId, L"tavrin-installer.exe");
    EXPECT_NE((HANDLE)NULL, installer);
    EXPECT_TRUE(TerminateProcess(parent.hProcess, 0xDEAD));
    WaitForSingleObject(parent.hProcess, 5000);
    CloseHandle(parent.hThread);
    CloseHandle(parent.hProcess);
    ASSERT_NE((HANDLE)NULL, installer);
    EXPECT_EQ(std::string::npos, read_text_file(c.record).find("add=0")) << "killed after the install";

    session_result r;
    const DWORD installer_id = GetProcessId(installer);
    const DWORD start = GetTickCount();
    do {
        double cpu = running_process_cpu_ms(installer_id);
        if (cpu > r.cpu_ms)
            r.cpu_ms = cpu;
    } while (WaitForSingleObject(installer, 20) == WAIT_TIMEOUT && GetTickCount() - start < RUN_LIMIT_MS);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(installer, 0)) << "the installer did not end";
    GetExitCodeProcess(installer, &r.exit_code);
    FILETIME created, ended, kernel, user;
    ASSERT_TRUE(GetProcessTimes(installer, &created, &ended, &kernel, &user));
    auto ms = [](const FILETIME& t) {
        return (double)(((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime) / 10000.0;
    };
    r.lifetime_ms = ms(ended) - ms(created);
    CloseHandle(installer);
    expect_ended_well(r, c, 0, run_record(c, SAMPLE_HWID));
}

} // namespace
