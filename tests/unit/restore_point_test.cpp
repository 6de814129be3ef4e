/*
 * The restore-point policy in-process, against the stand-in group policy
 * object registered in the prefix and a real registry key of the prefix as
 * its machine section: the value before and after each call, the lines on
 * a real pipe, the object's calls as the stand-in recorded them, the
 * installer's own record of what it saved, and that no key or object
 * outlives a call.
 */
#include "system/restore_point.h"
#include "../stand-ins/group_policy_standin.h"
#include "frame_decoder.h"
#include "test_pipe.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <winternl.h>

#include <sstream>
#include <string.h>
#include <vector>

namespace {

typedef std::vector<std::string> lines;

const char* const DISABLED = "successfully disabled the system restore point creation setting";
const char* const RESTORED = "successfully restored the system restore point creation setting";
const char* const CREATE = "CreateInstance outer=null iid={EA502723-A23D-11D1-A7D3-0000F87571E3}";
const char* const OPEN = "OpenLocalMachineGPO flags=1";
const char* const KEY = "GetRegistryKey section=2";
const char* const SAVE_ADD = "Save machine=1 add=1 extension={35378EAC-683F-11D2-A89A-00C04FBBCFA2} "
                             "tool={3D271CFC-2BC6-4AC2-B633-3BDFF5BDAB2A}";
const char* const SAVE_REMOVE = "Save machine=1 add=0 extension={35378EAC-683F-11D2-A89A-00C04FBBCFA2} "
                                "tool={3D271CFC-2BC6-4AC2-B633-3BDFF5BDAB2A}";
const char* const DESTROYED = "destroyed";

const lines DISABLE_CALLS = {CREATE, OPEN, KEY, SAVE_ADD, DESTROYED};
const lines RESTORE_CALLS = {CREATE, OPEN, KEY, SAVE_REMOVE, DESTROYED};

std::wstring standin_dll()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring dir = self;
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"stand-ins\\standin_group_policy.dll";
}

/* Handles open on the key other than the one this asks with; -1 if the key
 * cannot be opened. */
long other_handles(const std::string& path)
{
    typedef NTSTATUS(NTAPI * query_object_fn)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    static query_object_fn query =
        (query_object_fn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != 0)
        return -1;
    PUBLIC_OBJECT_BASIC_INFORMATION info = {};
    ULONG size = 0;
    NTSTATUS status = query(key, ObjectBasicInformation, &info, sizeof info, &size);
    RegCloseKey(key);
    return status == 0 ? (long)info.HandleCount - 1 : -2;
}

class RestorePointPolicy : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(register_group_policy_standin(standin_dll()));
        ASSERT_TRUE(open_test_pipe(&pipe_));
        machine_ = std::string("Software\\Tavrin Tests\\Unit\\") +
                   testing::UnitTest::GetInstance()->current_test_info()->name();
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        record_ = std::string(temp) + "tavrin-gpo-" + std::to_string(GetCurrentProcessId()) + ".txt";
        DeleteFileA(record_.c_str());
        remove_installer_record();
        script("");
        g_saved_disable_restore = NO_SAVED_VALUE;
        g_saved_disable_restore_known = 0;
        g_disable_wrote_value = 0;
    }
    void TearDown() override
    {
        unregister_group_policy_standin();
        close_test_pipe(&pipe_);
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tavrin Tests\\Unit");
        remove_installer_record();
        SetEnvironmentVariableA("TAVRIN_GPO", NULL);
        DeleteFileA(record_.c_str());
    }

    /* The stand-in's script: its record file, our machine key, and more. */
    void script(const std::string& more)
    {
        SetEnvironmentVariableA("TAVRIN_GPO", ("record=" + record_ + ";machine=" + machine_ + more).c_str());
    }

    /* The log lines sent since the last look. */
    lines take_lines()
    {
        std::string bytes = read_waiting(pipe_);
        tavrin::frame_decoder decoder;
        std::vector<tavrin::frame> frames;
        EXPECT_EQ(tavrin::DECODE_OK, decode_frames(&decoder, (const uint8_t*)bytes.data(), bytes.size(), &frames));
        lines texts;
        for (const tavrin::frame& f : frames)
            texts.push_back(f.type == tavrin::FRAME_LOG ? f.text : tavrin::frame_type_name(f.type));
        return texts;
    }

    /* The stand-in's calls since the last look. */
    lines take_records()
    {
        lines calls;
        std::string bytes;
        HANDLE file = CreateFileA(record_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD got;
            while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
                bytes.append(buffer, got);
            CloseHandle(file);
            DeleteFileA(record_.c_str());
        }
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    /* Runs one call and checks that it left no key or object behind. */
    int call(int disable)
    {
        int result = set_restore_point_policy(disable);
        long machine = other_handles(machine_);
        EXPECT_TRUE(machine == 0 || machine == -1) << "machine policy key still open: " << machine;
        long settings = other_handles(machine_ + "\\" + POLICY_SETTINGS_PATH);
        EXPECT_TRUE(settings == 0 || settings == -1) << "settings key still open: " << settings;
        return result;
    }

    test_pipe pipe_;
    std::string machine_;
    std::string record_;
};

/* One disable call and one restore call per row, the registry looked at
 * before, between and after; "between" is what someone else does to the
 * value while the installer works. */
enum meddle { LEAVE_ALONE, DELETE_THE_VALUE, SET_5_AND_DISABLE_AGAIN };

TEST_F(RestorePointPolicy, PutsBackWhatWasThere)
{
    struct Case {
        const char* name;
        policy_value before;
        lines disable_lines;
        meddle between;
        lines restore_lines;
        int restore_result;
        std::string after;
        std::string record_after; /* what a next run would find */
    } cases[] = {
        {"settings key absent", {NO_SETTINGS_KEY, 0}, {DISABLED}, LEAVE_ALONE, {RESTORED}, 1, "no value",
         "no record"},
        {"key without the value", {NO_VALUE, 0}, {DISABLED}, LEAVE_ALONE, {RESTORED}, 1, "no value", "no record"},
        {"value 0", {DWORD_VALUE, 0}, {DISABLED}, LEAVE_ALONE, {RESTORED}, 1, "REG_DWORD 0x0", "no record"},
        {"value 1", {DWORD_VALUE, 1}, {DISABLED}, LEAVE_ALONE, {RESTORED}, 1, "REG_DWORD 0x1", "no record"},
        {"stored 0xFFFFFFFF", {DWORD_VALUE, 0xFFFFFFFF}, {DISABLED}, LEAVE_ALONE, {RESTORED}, 1,
         "REG_DWORD 0xffffffff", "no record"},
        /* Not put back in force: the record stays for a later run. */
        {"value deleted by someone else", {NO_VALUE, 0}, {DISABLED}, DELETE_THE_VALUE,
         {"RegSetValueEx / RegDeleteValue failed - error 2", "unable to apply DisableSystemRestore policy - error 2"},
         0, "no value", "REG_SZ absent"},
        {"second disable reads nothing", {DWORD_VALUE, 0}, {DISABLED}, SET_5_AND_DISABLE_AGAIN, {RESTORED}, 1,
         "REG_DWORD 0x0", "no record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_saved_disable_restore = NO_SAVED_VALUE;
        g_saved_disable_restore_known = 0;
        g_disable_wrote_value = 0;
        put_policy_value(machine_, c.before);
        ASSERT_EQ(describe_policy_value(c.before), read_policy_value(machine_));

        ASSERT_EQ("no record", read_installer_record());

        EXPECT_EQ(1, call(1));
        EXPECT_EQ(c.disable_lines, take_lines());
        EXPECT_EQ(DISABLE_CALLS, take_records());
        EXPECT_EQ("REG_DWORD 0x1", read_policy_value(machine_));
        EXPECT_EQ(describe_record(c.before), read_installer_record()) << "what a killed run would leave";

        if (c.between == DELETE_THE_VALUE) {
            put_policy_value(machine_, {NO_VALUE, 0});
        } else if (c.between == SET_5_AND_DISABLE_AGAIN) {
            put_policy_value(machine_, {DWORD_VALUE, 5});
            EXPECT_EQ(1, call(1));
            EXPECT_EQ(lines{DISABLED}, take_lines());
            EXPECT_EQ(DISABLE_CALLS, take_records());
            EXPECT_EQ("REG_DWORD 0x1", read_policy_value(machine_));
            EXPECT_EQ(describe_record(c.before), read_installer_record()) << "the first saved value stays";
        }

        EXPECT_EQ(c.restore_result, call(0));
        EXPECT_EQ(c.restore_lines, take_lines());
        EXPECT_EQ(RESTORE_CALLS, take_records());
        EXPECT_EQ(c.after, read_policy_value(machine_));
        EXPECT_EQ(c.record_after, read_installer_record());
        remove_installer_record();
    }
}

/* One failing step per row, from a given saved state. Save comes exactly
 * when the value step ran; a failure before it changes nothing. */
TEST_F(RestorePointPolicy, FailingStepsReleaseEverything)
{
    struct Case {
        const char* name;
        const char* script;
        int disable;
        policy_value before;
        DWORD saved, saved_after;
        int known, known_after;
        lines logged;
        int result;
        lines calls;
        std::string after;
        std::string record_after; /* a restore starts with the disable's record */
    } cases[] = {
        {"object not created", ";create=0x80004005", 1, {DWORD_VALUE, 0}, NO_SAVED_VALUE, NO_SAVED_VALUE, 0, 0,
         {"CoCreateInstance failed; hr = 80004005"}, 0, {CREATE}, "REG_DWORD 0x0", "no record"},
        {"local machine policy not opened", ";open=0x80070005", 1, {DWORD_VALUE, 0}, NO_SAVED_VALUE,
         NO_SAVED_VALUE, 0, 0, {"OpenLocalMachineGPO failed - error 80070005"}, 0, {CREATE, OPEN, DESTROYED},
         "REG_DWORD 0x0", "no record"},
        {"restore: local machine policy not opened", ";open=0x80070005", 0, {DWORD_VALUE, 1}, 0, 0, 1, 1,
         {"OpenLocalMachineGPO failed - error 80070005"}, 0, {CREATE, OPEN, DESTROYED}, "REG_DWORD 0x1",
         "REG_DWORD 0x0"},
        {"no machine key", ";key=0x8007000e", 1, {DWORD_VALUE, 0}, NO_SAVED_VALUE, NO_SAVED_VALUE, 0, 0,
         {"GetRegistryKey failed - error 8007000e"}, 0, {CREATE, OPEN, KEY, DESTROYED}, "REG_DWORD 0x0",
         "no record"},
        {"settings key cannot be made", ";volatile=1", 1, {NO_SETTINGS_KEY, 0}, NO_SAVED_VALUE, NO_SAVED_VALUE, 0,
         0, {"RegCreateKeyEx failed - error 3fd"}, 0, {CREATE, OPEN, KEY, DESTROYED}, "no settings key",
         "no record"},
        /* Not in force: no success is reported. */
        {"Save fails after the value was set", ";save=0x80004005", 1, {DWORD_VALUE, 0}, NO_SAVED_VALUE, 0, 0, 1,
         {"Save failed - error 80004005"}, 0, DISABLE_CALLS, "REG_DWORD 0x1", "REG_DWORD 0x0"},
        {"restore: Save fails after the value was put back", ";save=0x80004005", 0, {DWORD_VALUE, 1}, 0, 0, 1, 1,
         {"Save failed - error 80004005"}, 0, RESTORE_CALLS, "REG_DWORD 0x0", "REG_DWORD 0x0"},
        /* The line names the value step's error: it is why nothing applied. */
        {"restore: value gone and Save fails", ";save=0x80004005", 0, {NO_VALUE, 0}, NO_SAVED_VALUE,
         NO_SAVED_VALUE, 0, 0,
         {"RegSetValueEx / RegDeleteValue failed - error 2", "Save failed - error 80004005",
          "unable to apply DisableSystemRestore policy - error 2"},
         0, RESTORE_CALLS, "no value", "REG_SZ absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.script);
        put_policy_value(machine_, c.before);
        g_saved_disable_restore = c.saved;
        g_saved_disable_restore_known = c.known;
        g_disable_wrote_value = c.disable ? 0 : 1; /* a restore follows a disable that wrote 1 */
        remove_installer_record();
        if (!c.disable)
            put_installer_record(c.known ? policy_value{DWORD_VALUE, c.saved} : policy_value{NO_VALUE, 0});

        EXPECT_EQ(c.result, call(c.disable));
        EXPECT_EQ(c.logged, take_lines());
        EXPECT_EQ(c.calls, take_records());
        EXPECT_EQ(c.after, read_policy_value(machine_));
        EXPECT_EQ(c.saved_after, g_saved_disable_restore);
        EXPECT_EQ(c.known_after, g_saved_disable_restore_known);
        EXPECT_EQ(c.record_after, read_installer_record());
    }
}

const char* const NOT_CHANGED = "restore point creation setting left as it is: this run did not change it";

/* A disable that failed before it wrote anything leaves nothing to put
 * back: the restore, with the object working again, must not delete or
 * change an administrator's own setting. */
TEST_F(RestorePointPolicy, RestoreAfterAnEarlyDisableFailureChangesNothing)
{
    const struct {
        const char* name;
        const char* script;
        std::string line;
    } failures[] = {
        {"object not created", ";create=0x80004005", "CoCreateInstance failed; hr = 80004005"},
        {"local machine policy not opened", ";open=0x80070005", "OpenLocalMachineGPO failed - error 80070005"},
        {"no machine key", ";key=0x8007000e", "GetRegistryKey failed - error 8007000e"},
        {"settings key cannot be made", ";volatile=1", "RegCreateKeyEx failed - error 3fd"},
    };
    const policy_value befores[] = {{DWORD_VALUE, 0}, {DWORD_VALUE, 1}, {NO_VALUE, 0}, {NO_SETTINGS_KEY, 0}};
    for (const auto& f : failures) {
        for (const policy_value& before : befores) {
            /* below a volatile machine key only an absent settings key fails */
            if (strcmp(f.script, ";volatile=1") == 0 && before.kind != NO_SETTINGS_KEY)
                continue;
            SCOPED_TRACE(testing::Message() << f.name << ", " << describe_policy_value(before));
            g_saved_disable_restore = NO_SAVED_VALUE;
            g_saved_disable_restore_known = 0;
            g_disable_wrote_value = 0;
            put_policy_value(machine_, before);
            script(f.script);
            EXPECT_EQ(0, call(1));
            EXPECT_EQ(lines{f.line}, take_lines());
            take_records();
            EXPECT_EQ("no record", read_installer_record()) << "nothing to put back, nothing recorded";

            script("");
            EXPECT_EQ(1, call(0));
            EXPECT_EQ(lines{NOT_CHANGED}, take_lines());
            EXPECT_EQ(lines{}, take_records()) << "not even the object is made";
            EXPECT_EQ(describe_policy_value(before), read_policy_value(machine_));
        }
    }
}

/* What cannot be put back exactly is not overwritten. */
TEST_F(RestorePointPolicy, ValueThatCannotBeSavedIsLeftAsItIs)
{
    const char* const LEFT = "DisableSystemRestore left as it is: its value could not be saved";
    const struct {
        policy_value before;
        std::string why;
    } cases[] = {
        {{EIGHT_BYTES, 0}, "failed to read original DisableSystemRestore value - error ea"},
        {{QWORD_VALUE, 0}, "failed to read original DisableSystemRestore value - error ea"},
        {{FOUR_BYTES, 0}, "original DisableSystemRestore value is not a 4-byte number (type 3, 4 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe_policy_value(c.before));
        g_saved_disable_restore = NO_SAVED_VALUE;
        g_saved_disable_restore_known = 0;
        g_disable_wrote_value = 0;
        put_policy_value(machine_, c.before);

        EXPECT_EQ(0, call(1));
        EXPECT_EQ((lines{c.why, LEFT}), take_lines());
        EXPECT_EQ((lines{CREATE, OPEN, KEY, DESTROYED}), take_records()) << "nothing changed, nothing saved";
        EXPECT_EQ(describe_policy_value(c.before), read_policy_value(machine_));
        EXPECT_EQ("no record", read_installer_record());

        EXPECT_EQ(1, call(0));
        EXPECT_EQ(lines{NOT_CHANGED}, take_lines());
        EXPECT_EQ(describe_policy_value(c.before), read_policy_value(machine_));
    }
}

/* Without a record a killed run would cost the setting for good: a value
 * whose record cannot be written is not switched off. (Below a volatile
 * company key no lasting record can be made.) */
TEST_F(RestorePointPolicy, ValueWhoseRecordCannotBeWrittenIsLeftAsItIs)
{
    HKEY company;
    ASSERT_EQ(0, RegCreateKeyExA(HKEY_LOCAL_MACHINE, RECORD_COMPANY_KEY, 0, NULL, REG_OPTION_VOLATILE, KEY_READ,
                                 NULL, &company, NULL));
    RegCloseKey(company);
    const policy_value befores[] = {{DWORD_VALUE, 0}, {NO_VALUE, 0}, {NO_SETTINGS_KEY, 0}};
    for (const policy_value& before : befores) {
        SCOPED_TRACE(describe_policy_value(before));
        g_saved_disable_restore = NO_SAVED_VALUE;
        g_saved_disable_restore_known = 0;
        g_disable_wrote_value = 0;
        put_policy_value(machine_, before);

        EXPECT_EQ(0, call(1));
        EXPECT_EQ((lines{"could not record the restore point creation setting for a later run - error 3fd",
                         "DisableSystemRestore left as it is: its value could not be saved"}),
                  take_lines());
        EXPECT_EQ((lines{CREATE, OPEN, KEY, DESTROYED}), take_records()) << "nothing changed, nothing saved";
        EXPECT_EQ(before.kind == NO_SETTINGS_KEY ? "no value" : describe_policy_value(before),
                  read_policy_value(machine_));

        EXPECT_EQ(1, call(0));
        EXPECT_EQ(lines{NOT_CHANGED}, take_lines());
        EXPECT_EQ("no record", read_installer_record());
    }
}

const char* const PUT_BACK = "put back the restore point creation setting that an earlier run left switched off";
const char* const NOT_PUT_BACK = "could not put back the restore point creation setting that an earlier run left "
                                 "switched off: this run tries again at its end";

/* The line for a record that is neither of the installer's two forms. */
std::string not_understood(const std::string& found, bool put_back)
{
    return "could not understand the restore point creation setting that an earlier run recorded (" + found + ")" +
           (put_back ? ": put restore points back on, as Windows has them by default"
                     : ", and could not put restore points back on: this run tries again at its end");
}

/* A record as something other than the installer could leave it. */
struct raw_record {
    DWORD type; /* REG_NONE: the row's policy_value is recorded as a run records it */
    const char* bytes;
    DWORD size;
};

/* A record left by a killed run, found at the start of the next: put back
 * with one line and removed; one that cannot be put back now becomes the
 * run's own saved setting, so that the run's own calls put back the
 * recorded value, not the 1 the killed run left. A record that is not of
 * the installer's two forms puts restore points back on, Windows'
 * default, with a line of its own. */
TEST_F(RestorePointPolicy, RecordOfAnUnfinishedRunIsPutBackFirst)
{
    const DWORD eight[2] = {1, 2};
    struct Case {
        const char* name;
        bool has_record;
        policy_value recorded; /* also what the run's own calls put back in the end */
        raw_record raw;
        const char* script;
        lines logged;
        lines calls;
        std::string after, record_after;
    } cases[] = {
        {"no record", false, {NO_VALUE, 0}, {REG_NONE, "", 0}, "", {}, {}, "REG_DWORD 0x1", "no record"},
        {"recorded 0", true, {DWORD_VALUE, 0}, {REG_NONE, "", 0}, "", {PUT_BACK}, RESTORE_CALLS, "REG_DWORD 0x0",
         "no record"},
        {"recorded 1", true, {DWORD_VALUE, 1}, {REG_NONE, "", 0}, "", {PUT_BACK}, RESTORE_CALLS, "REG_DWORD 0x1",
         "no record"},
        {"recorded 0xFFFFFFFF", true, {DWORD_VALUE, 0xFFFFFFFF}, {REG_NONE, "", 0}, "", {PUT_BACK}, RESTORE_CALLS,
         "REG_DWORD 0xffffffff", "no record"},
        {"recorded absent", true, {NO_VALUE, 0}, {REG_NONE, "", 0}, "", {PUT_BACK}, RESTORE_CALLS, "no value",
         "no record"},
        {"Save fails", true, {DWORD_VALUE, 0}, {REG_NONE, "", 0}, ";save=0x80004005", {NOT_PUT_BACK}, RESTORE_CALLS,
         "REG_DWORD 0x0", "REG_DWORD 0x0"},
        {"object not created", true, {NO_VALUE, 0}, {REG_NONE, "", 0}, ";create=0x80004005", {NOT_PUT_BACK}, {CREATE},
         "REG_DWORD 0x1", "REG_SZ absent"},
        /* Not understood: restore points back on, the record removed. */
        {"REG_SZ absent12", true, {NO_VALUE, 0}, {REG_SZ, "absent12", 9}, "",
         {not_understood("type 1, 9 bytes", true)}, RESTORE_CALLS, "no value", "no record"},
        {"another REG_SZ", true, {NO_VALUE, 0}, {REG_SZ, "0", 2}, "",
         {not_understood("type 1, 2 bytes", true)}, RESTORE_CALLS, "no value", "no record"},
        {"REG_EXPAND_SZ absent", true, {NO_VALUE, 0}, {REG_EXPAND_SZ, "absent", 7}, "",
         {not_understood("type 2, 7 bytes", true)}, RESTORE_CALLS, "no value", "no record"},
        {"REG_BINARY", true, {NO_VALUE, 0}, {REG_BINARY, (const char*)eight, 4}, "",
         {not_understood("type 3, 4 bytes", true)}, RESTORE_CALLS, "no value", "no record"},
        {"REG_QWORD", true, {NO_VALUE, 0}, {REG_QWORD, (const char*)eight, 8}, "",
         {not_understood("type 11, 8 bytes", true)}, RESTORE_CALLS, "no value", "no record"},
        {"REG_DWORD of 8 bytes", true, {NO_VALUE, 0}, {REG_DWORD, (const char*)eight, 8}, "",
         {not_understood("type 4, 8 bytes", true)}, RESTORE_CALLS, "no value", "no record"},
        /* Kept for the run's own restore call, which puts restore points on. */
        {"not understood, and Save fails", true, {NO_VALUE, 0}, {REG_SZ, "absent12", 9},
         ";save=0x80004005", {not_understood("type 1, 9 bytes", false)}, RESTORE_CALLS, "no value",
         "REG_SZ absent12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_saved_disable_restore = NO_SAVED_VALUE;
        g_saved_disable_restore_known = 0;
        g_disable_wrote_value = 0;
        put_policy_value(machine_, {DWORD_VALUE, 1}); /* as the killed run left it */
        remove_installer_record();
        if (c.raw.type != REG_NONE)
            put_raw_installer_record(c.raw.type, std::string(c.raw.bytes, c.raw.size));
        else if (c.has_record)
            put_installer_record(c.recorded);
        script(c.script);

        put_back_unfinished_run();
        EXPECT_EQ(c.logged, take_lines());
        EXPECT_EQ(c.calls, take_records());
        EXPECT_EQ(c.after, read_policy_value(machine_));
        EXPECT_EQ(c.record_after, read_installer_record());

        /* The run goes on: its disable call, then its restore call, with
         * the object working again. */
        script("");
        EXPECT_EQ(1, call(1));
        EXPECT_EQ(lines{DISABLED}, take_lines());
        take_records();
        EXPECT_EQ(1, call(0));
        EXPECT_EQ(lines{RESTORED}, take_lines());
        take_records();
        EXPECT_EQ(c.has_record ? describe_policy_value(c.recorded) : "REG_DWORD 0x1", read_policy_value(machine_))
            << "the recorded value, not the killed run's 1";
        EXPECT_EQ("no record", read_installer_record());
    }
}

} // namespace
