/* The real exe with the stand-in group policy object registered in the
 * prefix: where the policy's lines fall in the run, which runs leave the
 * policy alone, what a run killed with restore points switched off
 * leaves to the next run, and two installers on one machine. */
#include "e2e_support.h"
#include "../stand-ins/group_policy_standin.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <thread>

using namespace tavrin;
typedef std::vector<std::string> lines;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";
const char* const MACHINE_KEY = "Software\\Tavrin Tests\\E2E";
const wchar_t* const INSTALLER_DEFAULTS = L"Software\\Wine\\AppDefaults\\tavrin-installer.exe";
const char* const SAVE_TAIL = " extension={35378EAC-683F-11D2-A89A-00C04FBBCFA2} "
                              "tool={3D271CFC-2BC6-4AC2-B633-3BDFF5BDAB2A}\n";

class RunWithGroupPolicy : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(register_group_policy_standin(bin_dir() + L"stand-ins\\standin_group_policy.dll"));
        put_policy_value(MACHINE_KEY, {DWORD_VALUE, 0});
        remove_installer_record();
    }
    void TearDown() override
    {
        unregister_group_policy_standin();
        remove_installer_record();
        RegDeleteTreeA(HKEY_CURRENT_USER, MACHINE_KEY);
        set_installer_version(NULL);
    }

    /* The Windows version Wine reports to tavrin-installer.exe ("winxp"),
     * or NULL for the prefix's own. */
    static void set_installer_version(const wchar_t* version)
    {
        HKEY key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, INSTALLER_DEFAULTS, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != 0)
            return;
        if (version == NULL)
            RegDeleteValueW(key, L"Version");
        else
            RegSetValueExW(key, L"Version", 0, REG_SZ, (const BYTE*)version,
                           (DWORD)((wcslen(version) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    /* The stand-in records into the same file as newdev, so the order of
     * policy and installation shows. */
    static session_options options(const e2e_case& c, const std::wstring& tail, const std::string& hardware_id)
    {
        session_options o = case_options(c, tail, "", hardware_id, "S-1-5-18");
        o.env.push_back(L"TAVRIN_GPO=record=" + c.record + L";machine=" + widen(MACHINE_KEY));
        return o;
    }
};

std::string policy_calls(int add)
{
    return "CreateInstance outer=null iid={EA502723-A23D-11D1-A7D3-0000F87571E3}\n"
           "OpenLocalMachineGPO flags=1\n"
           "GetRegistryKey section=2\n"
           "Save machine=1 add=" +
           std::to_string(add) + SAVE_TAIL + "destroyed\n";
}

TEST_F(RunWithGroupPolicy, SwitchedOffAroundTheInstallAndBackAfterTheResult)
{
    e2e_case c = prepare_case({NEWDEV});
    session_result r;
    ASSERT_TRUE(run_installer_session(options(c, L"tavrin_sample.inf", HWID), &r)) << r.error;
    EXPECT_EQ((lines{
                  "MSG_LOG got parameter tavrin_sample.inf",
                  "REQ_DEVICE_ID",
                  "MSG_LOG got device_id: ''",
                  "REQ_HARDWARE_ID",
                  "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'",
                  "REQ_USER_SID",
                  "MSG_LOG got user_sid: 'S-1-5-18'",
                  LOCK_LINE,
                  reader_start_lines()[0],
                  reader_start_lines()[1],
                  "MSG_LOG successfully disabled the system restore point creation setting",
                  "MSG_BUSY_BEGIN",
                  "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...",
                  "MSG_BUSY_END",
                  "MSG_LOG driver update completed",
                  "MSG_LOG re-enumerating driver node <root>...",
                  "MSG_LOG failed to locate device_id <root>: 13\n",
                  "MSG_WORK_DONE",
                  "MSG_RESULT 0",
                  "MSG_LOG successfully restored the system restore point creation setting",
                  READER_END_LINE,
              }),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_EQ(policy_calls(1) + "UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + HWID +
                  " inf=" + narrow(c.package) + "\\tavrin_sample.inf flags=1 reboot=null\n" + policy_calls(0),
              read_text_file(c.record));
    EXPECT_EQ("REG_DWORD 0x0", read_policy_value(MACHINE_KEY));
}

/* Runs that end at start-up, and a system too old for the policy
 * (Windows XP, as Wine reports it for the installer), never touch it. */
TEST_F(RunWithGroupPolicy, LeftAloneWhenTheRunEndsAtStartUpOrTheSystemIsTooOld)
{
    struct Case {
        const char* name;
        std::vector<standin> standins;
        std::wstring tail;
        const wchar_t* version;
        lines frames;
        DWORD exit_code;
    } cases[] = {
        {"binding fails",
         {CFGMGR32_INCOMPLETE},
         L"tavrin_sample.inf",
         NULL,
         {"MSG_LOG Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32\n", "MSG_LOG could not init DLLs",
          "MSG_WORK_DONE", "MSG_RESULT -11"},
         (DWORD)-11},
        {"no inf_name", {}, L"", NULL, {"MSG_LOG missing inf_name parameter", "MSG_WORK_DONE", "MSG_RESULT -1"},
         (DWORD)-1},
        {"Windows XP",
         {NEWDEV},
         L"tavrin_sample.inf",
         L"winxp",
         {"MSG_LOG got parameter tavrin_sample.inf", "REQ_DEVICE_ID", "MSG_LOG got device_id: ''", "REQ_HARDWARE_ID",
          "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'", "REQ_USER_SID", "MSG_LOG got user_sid: 'S-1-5-18'",
          LOCK_LINE, reader_start_lines()[0], reader_start_lines()[1], "MSG_BUSY_BEGIN", "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...", "MSG_BUSY_END",
          "MSG_LOG driver update completed", "MSG_LOG re-enumerating driver node <root>...",
          "MSG_LOG failed to locate device_id <root>: 13\n", "MSG_WORK_DONE", "MSG_RESULT 0",
          READER_END_LINE},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        set_installer_version(k.version);
        e2e_case c = prepare_case(k.standins);
        session_result r;
        ASSERT_TRUE(run_installer_session(options(c, k.tail, HWID), &r)) << r.error;
        EXPECT_EQ(k.frames, render_frames(r.frames));
        EXPECT_EQ(k.exit_code, r.exit_code);
        EXPECT_EQ(std::string::npos, read_text_file(c.record).find("CreateInstance")) << read_text_file(c.record);
        EXPECT_EQ("REG_DWORD 0x0", read_policy_value(MACHINE_KEY));
    }
}

const char* const DISABLED_LINE = "MSG_LOG successfully disabled the system restore point creation setting";
const char* const PUT_BACK_LINE =
    "MSG_LOG put back the restore point creation setting that an earlier run left switched off";
const char* const NOT_PUT_BACK_LINE = "MSG_LOG could not put back the restore point creation setting that an earlier "
                                      "run left switched off: this run tries again at its end";

/* The frames of a successful update for HWID, with the given lines
 * between the requests and the reader's start, and the policy's lines as
 * given (none when the policy logs nothing). */
lines update_run(const lines& before_reader, const lines& disable_lines, const lines& restore_lines)
{
    lines frames = {"MSG_LOG got parameter tavrin_sample.inf", "REQ_DEVICE_ID", "MSG_LOG got device_id: ''",
                    "REQ_HARDWARE_ID", "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'", "REQ_USER_SID",
                    "MSG_LOG got user_sid: 'S-1-5-18'", LOCK_LINE};
    frames.insert(frames.end(), before_reader.begin(), before_reader.end());
    frames.push_back(reader_start_lines()[0]);
    frames.push_back(reader_start_lines()[1]);
    frames.insert(frames.end(), disable_lines.begin(), disable_lines.end());
    for (const char* line : {"MSG_BUSY_BEGIN", "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...",
                             "MSG_BUSY_END", "MSG_LOG driver update completed",
                             "MSG_LOG re-enumerating driver node <root>...",
                             "MSG_LOG failed to locate device_id <root>: 13\n", "MSG_WORK_DONE", "MSG_RESULT 0"})
        frames.push_back(line);
    frames.insert(frames.end(), restore_lines.begin(), restore_lines.end());
    frames.push_back(READER_END_LINE);
    return frames;
}

/* Ends the installer at the other end of pipe, as a user or a crash would,
 * and waits until it has ended. */
bool kill_pipe_client(HANDLE pipe)
{
    ULONG id = 0;
    if (!GetNamedPipeClientProcessId(pipe, &id))
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == NULL)
        return false;
    bool ended = TerminateProcess(process, 0xDEAD) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

/* A run killed once it has switched restore points off (its update held
 * until then), as the parent reads that line: the setting is left at 1
 * with the record of what was there. Returns false after a failure. */
bool run_killed_after_switch_off(const e2e_case& c, session_options o)
{
    event_for_standin never("never-set");
    bool killed = false;
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";wait_for=" + widen(never.name));
    o.after_frame = [&killed](const frame& f, HANDLE pipe) {
        if (f.type != FRAME_LOG || "MSG_LOG " + f.text != DISABLED_LINE)
            return KEEP_READING;
        killed = kill_pipe_client(pipe);
        return CLOSE_OUR_END;
    };
    session_result r;
    EXPECT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_TRUE(killed) << "the installer was not ended after the switch-off";
    EXPECT_EQ(0xDEADu, r.exit_code);
    return killed && r.exit_code == 0xDEAD;
}

/* The next run puts back what the killed one found, says so in one line
 * before its own work, and removes the record; its own run then saves and
 * puts back that value. A record that is not the installer's (its value
 * replaced after the kill) puts restore points back on, Windows' default,
 * with a line of its own. */
TEST_F(RunWithGroupPolicy, KilledRunsSettingIsPutBackByTheNextRun)
{
    struct Case {
        policy_value before;
        DWORD replaced_type; /* REG_NONE: the record as the killed run left it */
        std::string replaced_bytes;
        std::string first_line;
        std::string after;
    };
    const std::string not_understood = "MSG_LOG could not understand the restore point creation setting that an "
                                       "earlier run recorded (";
    const std::string back_on = "): put restore points back on, as Windows has them by default";
    const Case cases[] = {
        {{DWORD_VALUE, 0}, REG_NONE, "", PUT_BACK_LINE, "REG_DWORD 0x0"},
        {{DWORD_VALUE, 1}, REG_NONE, "", PUT_BACK_LINE, "REG_DWORD 0x1"},
        {{NO_VALUE, 0}, REG_NONE, "", PUT_BACK_LINE, "no value"},
        {{NO_SETTINGS_KEY, 0}, REG_NONE, "", PUT_BACK_LINE, "no value"},
        {{DWORD_VALUE, 0}, REG_SZ, std::string("absent12", 9), not_understood + "type 1, 9 bytes" + back_on,
         "no value"},
        {{DWORD_VALUE, 0}, REG_QWORD, std::string(8, '\0'), not_understood + "type 11, 8 bytes" + back_on,
         "no value"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(describe_policy_value(k.before) + (k.replaced_type != REG_NONE ? ", record replaced by one of type " + std::to_string(k.replaced_type) : ""));
        e2e_case c = prepare_case({NEWDEV});
        put_policy_value(MACHINE_KEY, k.before);
        remove_installer_record();

        ASSERT_TRUE(run_killed_after_switch_off(c, options(c, L"tavrin_sample.inf", HWID)));
        EXPECT_EQ("REG_DWORD 0x1", read_policy_value(MACHINE_KEY)) << "the killed run left restore points off";
        EXPECT_EQ(describe_record(k.before), read_installer_record());
        if (k.replaced_type != REG_NONE)
            put_raw_installer_record(k.replaced_type, k.replaced_bytes);

        session_result r;
        ASSERT_TRUE(run_installer_session(options(c, L"tavrin_sample.inf", HWID), &r)) << r.error;
        EXPECT_EQ(update_run({k.first_line}, {DISABLED_LINE},
                             {"MSG_LOG successfully restored the system restore point creation setting"}),
                  render_frames(r.frames));
        EXPECT_EQ(0u, r.exit_code);
        EXPECT_EQ(k.after, read_policy_value(MACHINE_KEY));
        EXPECT_EQ("no record", read_installer_record());
    }
}

/* A record that cannot be put back (the policy's Save fails) stays for
 * the next run, which puts it back; the run in between goes on, and puts
 * back the recorded value rather than the killed run's 1. */
TEST_F(RunWithGroupPolicy, RecordThatCannotBePutBackStaysForTheNextRun)
{
    e2e_case c = prepare_case({NEWDEV});
    put_policy_value(MACHINE_KEY, {DWORD_VALUE, 0});
    ASSERT_TRUE(run_killed_after_switch_off(c, options(c, L"tavrin_sample.inf", HWID)));
    ASSERT_EQ("REG_DWORD 0x0", read_installer_record());

    session_options failing = options(c, L"tavrin_sample.inf", HWID);
    failing.env.push_back(L"TAVRIN_GPO=record=" + c.record + L";machine=" + widen(MACHINE_KEY) +
                          L";save=0x80004005");
    session_result r;
    ASSERT_TRUE(run_installer_session(failing, &r)) << r.error;
    EXPECT_EQ(update_run({NOT_PUT_BACK_LINE}, {"MSG_LOG Save failed - error 80004005"},
                         {"MSG_LOG Save failed - error 80004005"}),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_EQ("REG_DWORD 0x0", read_installer_record()) << "kept for the next run";

    ASSERT_TRUE(run_installer_session(options(c, L"tavrin_sample.inf", HWID), &r)) << r.error;
    EXPECT_EQ(update_run({PUT_BACK_LINE}, {DISABLED_LINE},
                         {"MSG_LOG successfully restored the system restore point creation setting"}),
              render_frames(r.frames));
    EXPECT_EQ("REG_DWORD 0x0", read_policy_value(MACHINE_KEY));
    EXPECT_EQ("no record", read_installer_record());
}

/* While a run has restore points off, the record of what was there is on
 * disk; a run that finishes removes it, and without one nothing is put
 * back or said. */
TEST_F(RunWithGroupPolicy, RecordLivesOnlyWhileRestorePointsAreOff)
{
    e2e_case c = prepare_case({NEWDEV});
    event_for_standin go_on("record-seen");
    std::string record_while_off;
    session_options o = options(c, L"tavrin_sample.inf", HWID);
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";wait_for=" + widen(go_on.name));
    o.on_frame = [&](const frame& f) {
        if (f.type == FRAME_LOG && "MSG_LOG " + f.text == DISABLED_LINE) {
            record_while_off = read_installer_record();
            SetEvent(go_on.handle);
        }
    };
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ(update_run({}, {DISABLED_LINE},
                         {"MSG_LOG successfully restored the system restore point creation setting"}),
              render_frames(r.frames));
    EXPECT_EQ("REG_DWORD 0x0", record_while_off);
    EXPECT_EQ("no record", read_installer_record());
    EXPECT_EQ("REG_DWORD 0x0", read_policy_value(MACHINE_KEY));
}

const char* const RESTORED_LINE = "MSG_LOG successfully restored the system restore point creation setting";
const char* const WAITING_LINE = "MSG_LOG waiting for another tavrin-installer to finish (at most 300 s)";
const char* const TAKING_OVER_LINE = "MSG_LOG taking over from a tavrin-installer that ended without finishing";

/* The first of two installers, on a thread of its own: its parent closes
 * its end once the installer has switched restore points off, as a parent
 * past its time limit does, and then sets closed; the installer goes on
 * alone (its update held as the script says). */
struct first_installer {
    session_result result;
    bool ok = false;
    ULONG process_id = 0;
    HANDLE closed = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::thread thread;

    explicit first_installer(session_options o)
    {
        o.after_frame = [this](const frame& f, HANDLE pipe) {
            if (f.type != FRAME_LOG || "MSG_LOG " + f.text != DISABLED_LINE)
                return KEEP_READING;
            GetNamedPipeClientProcessId(pipe, &process_id);
            return CLOSE_OUR_END;
        };
        o.on_closed = [this] { SetEvent(closed); };
        thread = std::thread([this, o] { ok = run_installer_session(o, &result); });
    }
    ~first_installer()
    {
        if (thread.joinable()) {
            kill();
            thread.join();
        }
        CloseHandle(closed);
    }
    first_installer(const first_installer&) = delete;
    first_installer& operator=(const first_installer&) = delete;

    /* Ends it as a user or a crash would; true once it has ended. */
    bool kill()
    {
        HANDLE process = process_id == 0 ? NULL : OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
        if (process == NULL)
            return false;
        bool ended = TerminateProcess(process, 0xDEAD) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
        CloseHandle(process);
        return ended;
    }
    bool holds_the_machine() { return WaitForSingleObject(closed, 30000) == WAIT_OBJECT_0; }
};

std::string update_call(const e2e_case& c)
{
    return std::string("UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=") + HWID +
           " inf=" + narrow(c.package) + "\\tavrin_sample.inf flags=1 reboot=null\n";
}

/* A second installer started while the first has restore points off
 * waits for it, inside one pair of busy markers, and then runs: both
 * succeed, one after the other, and the setting is the original. */
TEST_F(RunWithGroupPolicy, SecondInstallerWaitsForTheFirstThenRuns)
{
    e2e_case c = prepare_case({NEWDEV});
    event_for_standin first_may_finish("first-may-finish");
    session_options held = options(c, L"tavrin_sample.inf", HWID);
    held.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";wait_for=" + widen(first_may_finish.name));
    first_installer first(held);
    ASSERT_TRUE(first.holds_the_machine()) << "the first installer never switched restore points off";

    /* Once the second waits (or, with nothing to keep them apart,
     * installs beside it), the first may finish its update. */
    session_options second = options(c, L"tavrin_sample.inf", HWID);
    second.on_frame = [&first_may_finish](const frame& f) {
        std::string line = "MSG_LOG " + f.text;
        if (f.type == FRAME_LOG && (line == WAITING_LINE || line.find("Installing driver for") != std::string::npos))
            SetEvent(first_may_finish.handle);
    };
    session_result r;
    ASSERT_TRUE(run_installer_session(second, &r)) << r.error;
    first.thread.join();

    EXPECT_TRUE(first.ok) << first.result.error;
    EXPECT_EQ(0u, first.result.exit_code);
    EXPECT_EQ(update_run({WAITING_LINE, "MSG_BUSY_BEGIN", "MSG_BUSY_END"}, {DISABLED_LINE}, {RESTORED_LINE}),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_EQ(policy_calls(1) + update_call(c) + policy_calls(0) + policy_calls(1) + update_call(c) + policy_calls(0),
              read_text_file(c.record))
        << "the first one's switch-off, update and put-back, then the second one's";
    EXPECT_EQ("REG_DWORD 0x0", read_policy_value(MACHINE_KEY));
    EXPECT_EQ("no record", read_installer_record());
}

/* The first killed while it holds the lock (its parent sees the second
 * waiting): the second takes the lock over, puts back the first one's
 * record, and runs. */
TEST_F(RunWithGroupPolicy, LockOfAKilledInstallerIsTakenOverAndItsSettingPutBack)
{
    e2e_case c = prepare_case({NEWDEV});
    event_for_standin never("never-set");
    session_options held = options(c, L"tavrin_sample.inf", HWID);
    held.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";wait_for=" + widen(never.name));
    first_installer first(held);
    ASSERT_TRUE(first.holds_the_machine()) << "the first installer never switched restore points off";
    ASSERT_EQ("REG_DWORD 0x0", read_installer_record());

    bool killed = false;
    session_options second = options(c, L"tavrin_sample.inf", HWID);
    second.on_frame = [&](const frame& f) {
        if (f.type == FRAME_LOG && "MSG_LOG " + f.text == WAITING_LINE)
            killed = first.kill();
    };
    session_result r;
    ASSERT_TRUE(run_installer_session(second, &r)) << r.error;
    EXPECT_TRUE(killed) << "the second installer never waited for the first";

    EXPECT_EQ(update_run({WAITING_LINE, "MSG_BUSY_BEGIN", "MSG_BUSY_END", TAKING_OVER_LINE, PUT_BACK_LINE},
                         {DISABLED_LINE}, {RESTORED_LINE}),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_EQ("REG_DWORD 0x0", read_policy_value(MACHINE_KEY));
    EXPECT_EQ("no record", read_installer_record());
}

/* A run that cannot have the lock because something that is not an
 * installer holds its name first (here the global name, as under Wine):
 * a mutex with rights that let nobody wait on it, or an event. The run
 * says so in words of its own, ends with RC_INSTALLER_BUSY and changes
 * nothing: not the setting, not another run's record, no driver. The
 * lock's wait running out ends the same way with the sentence for another
 * installer (installer_lock_test runs it with a short bound). */
TEST_F(RunWithGroupPolicy, RunThatCannotHaveTheLockChangesNothing)
{
    struct Case {
        const char* name;
        const wchar_t* dacl; /* of a mutex; NULL: an event */
        std::string error_line;
    } cases[] = {
        {"a mutex with an empty DACL", L"D:P",
         "MSG_LOG could not open the lock against a second tavrin-installer - error 5"},
        {"an event", NULL, "MSG_LOG could not open the lock against a second tavrin-installer - error 6"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        e2e_case c = prepare_case({NEWDEV});
        put_policy_value(MACHINE_KEY, {DWORD_VALUE, 1});
        put_installer_record({DWORD_VALUE, 0}); /* an earlier run's */
        HANDLE squatter = NULL;
        if (k.dacl != NULL) {
            SECURITY_ATTRIBUTES nobody = {sizeof nobody, NULL, FALSE};
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(k.dacl, SDDL_REVISION_1,
                                                                             &nobody.lpSecurityDescriptor, NULL));
            squatter = CreateMutexW(&nobody, TRUE, L"Global\\tavrin-installer");
            LocalFree(nobody.lpSecurityDescriptor);
        } else {
            squatter = CreateEventW(NULL, TRUE, FALSE, L"Global\\tavrin-installer");
        }
        ASSERT_TRUE(squatter != NULL);

        session_result r;
        bool ran = run_installer_session(options(c, L"tavrin_sample.inf", HWID), &r);
        CloseHandle(squatter);
        ASSERT_TRUE(ran) << r.error;
        EXPECT_EQ((lines{"MSG_LOG got parameter tavrin_sample.inf", "REQ_DEVICE_ID", "MSG_LOG got device_id: ''",
                         "REQ_HARDWARE_ID", "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'", "REQ_USER_SID",
                         "MSG_LOG got user_sid: 'S-1-5-18'", LOCK_LINE, k.error_line,
                         "MSG_LOG the lock's name is held by a process that is not a tavrin-installer",
                         "MSG_WORK_DONE", "MSG_RESULT -9"}),
                  render_frames(r.frames));
        EXPECT_EQ((DWORD)-9, r.exit_code);
        EXPECT_EQ("", read_text_file(c.record)) << "no policy object, no update";
        EXPECT_EQ("REG_DWORD 0x1", read_policy_value(MACHINE_KEY));
        EXPECT_EQ("REG_DWORD 0x0", read_installer_record());
    }
}

} // namespace
