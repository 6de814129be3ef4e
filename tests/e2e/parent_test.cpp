/*
 * The parent library over the real pipe: whole runs of the real
 * installer, a stand-in installer that breaks the protocol, a squatter on
 * the pipe name (also met by tavrin-install), and the pipe's access rights.
 */
#include "e2e_support.h"
#include "installation.h"
#include "installer_pipe.h"
#include "program_run.h"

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
// The hardware ID above followed by an instance part. These values go in through install_options
// and are expected back as the replies to the installer's requests and in its log lines.
const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";
const char* const SID = "S-1-5-21-1-2-3-1001";

/* Every callback as one line, in the order they came. */
install_callbacks recording(lines* calls)
{
    // The closures keep the bare pointer, so the list must stay alive for as long as the callbacks
    // can be called.
    install_callbacks cb;
    cb.on_log = [calls](const std::string& text) { calls->push_back("log " + text); };
    cb.on_setup_log = [calls](const std::string& text) { calls->push_back("setup " + text); };
    cb.on_request = [calls](uint8_t request, const std::string& reply) {
        // The quotes keep an empty reply visible: staging without a hardware ID gives "request
        // REQ_HARDWARE_ID ''".
        calls->push_back(std::string("request ") + frame_type_name(request) + " '" + reply + "'");
    };
    cb.on_busy_begin = [calls] { calls->push_back("busy begin"); };
    cb.on_busy_end = [calls] { calls->push_back("busy end"); };
    cb.on_work_done = [calls] { calls->push_back("work done"); };
    cb.on_result = [calls](int code) { calls->push_back("result " + std::to_string(code)); };
    return cb;
}

// Tells by prefix whether a line came from on_log or on_setup_log; those may have extra lines
// among them, while every other kind of call is compared strictly.
bool is_log(const std::string& call)
{
    return call.compare(0, 4, "log ") == 0 || call.compare(0, 6, "setup ") == 0;
}

/* The calls that are not log lines must be exactly expected's; its log
 * lines must come in its order, where other log lines may come between
 * (later steps of the installer add lines of their own). */
void expect_calls(const lines& expected, const lines& got)
{
    // First pass: with the log lines taken out of both lists, the remaining events must agree in
    // number, order and text.
    lines want_events, got_events;
    for (const std::string& e : expected)
        if (!is_log(e))
            want_events.push_back(e);
    for (const std::string& g : got)
        if (!is_log(g))
            got_events.push_back(g);
    EXPECT_EQ(want_events, got_events);
    // Second pass: walk got once, looking for each expected line after the place of the previous
    // match. With got {"log a", "log b", "result 0"} and expected {"log a", "result 0"}, the
    // matches are at 0 and 2 and "log b" is skipped.
    size_t at = 0;
    for (const std::string& e : expected) {
        while (at < got.size() && got[at] != e)
            at++;
        EXPECT_LT(at, got.size()) << "missing, or out of order: " << e;
        // Step past the match so that a repeated line, such as a second "busy begin", needs a
        // second call. After a miss the index stays at the end, so the remaining expected lines
        // are reported as missing too.
        at = at < got.size() ? at + 1 : at;
    }
    // HasFailure covers the whole test so far, so after one failing row the later rows list their
    // calls as well.
    if (testing::Test::HasFailure())
        for (const std::string& g : got)
            ADD_FAILURE() << "got: " << g;
}

TEST(Installation, FullRunGoesThroughTheCallbacks)
{
    struct Case {
        const char* what;
        std::vector<standin> standins;
        const char* hardware_id;
        elevation elevate;
        bool runas;
        // Expected both as the result sent over the pipe and as the exit code of the process.
        int code;
        // Events must be complete here, log lines need not be. The staging row has two "busy
        // begin" but one "busy end", so a receiver cannot count on the two coming in pairs.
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
        // The return value is kept and checked only after restore_env: a failing ASSERT leaves the
        // test at once and would otherwise leave this row's environment to the tests that follow.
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
        // Exit codes are unsigned, so -11 is compared as 4294967285.
        EXPECT_EQ((DWORD)row.code, outcome.exit_code);
        EXPECT_NE(0u, outcome.process_id);
        EXPECT_EQ(row.runas, outcome.elevated_start);
        // Only the driver update row gets as far as this call: staging has no hardware ID and the
        // start-up failure stops earlier.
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
    // The process ID has to be filled in on failure too: it is part of the message, and the test
    // needs it to wait for the installer.
    EXPECT_EQ("the installer gave no result within 1000 ms; the installer (pid " + std::to_string(outcome.process_id) +
                  ") is still running and will finish on its own",
              outcome.error);
    EXPECT_FALSE(outcome.exited);
    auto seen = [&calls](const char* call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    EXPECT_TRUE(seen("busy begin"));
    EXPECT_FALSE(seen("busy end")) << "still installing at the limit";
    // Exit code 0 shows that losing its parent midway did not make the installer fail.
    EXPECT_EQ(0u, exit_code_after(outcome.process_id, 20000)) << "it finishes its installation on its own";
}

/* The limit is for the result; the closing steps after it (policy put back,
 * the pause for late lines) have a limit of their own, past which the
 * result still stands. */
TEST(Installation, TimeLimitCountsUntilTheResult)
{
    struct Case {
        const char* what;
        std::string script;
        // The hang is set against one limit at a time: 2500 ms passes a result limit of 1000 but
        // fits a closing limit of 30000; 4000 ms passes a closing limit of 1000 after the result
        // has come.
        DWORD limit_ms, closing_ms;
        install_problem problem;
        std::string error, warning;
        bool exited;
    } cases[] = {
        {"result at once, a closing longer than the limit", "send=080700;then=hang;hang=2500", 1000, 30000,
         INSTALL_OK, "", "", true},
        {"result at once, a closing longer than its own limit", "send=080700;then=hang;hang=4000", 30000, 1000,
         INSTALL_OK, "", "the installer did not end within 1000 ms of its result; it is left to finish", false},
        {"no result within the limit", "send=0078;then=hang;hang=2500", 1000, 30000, INSTALL_TIME_LIMIT,
         "the installer gave no result within 1000 ms", "", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        o.elevate = ELEVATE_NEVER;
        o.time_limit_ms = row.limit_ms;
        o.closing_limit_ms = row.closing_ms;
        install_outcome outcome;
        std::vector<env_var> saved = set_env({{L"TAVRIN_FAKE_INSTALLER", widen(row.script)}});
        bool ok = run_installation(o, &outcome);
        restore_env(saved);
        exit_code_after(outcome.process_id, 20000);

        EXPECT_EQ(row.problem == INSTALL_OK, ok);
        EXPECT_EQ(row.problem, outcome.problem);
        // Only a missing result makes an error that names the process left behind. A closing that
        // takes too long leaves error empty and shows as a warning, with exited false.
        const std::string left = row.problem == INSTALL_OK ? "" : "; the installer (pid " +
                                     std::to_string(outcome.process_id) + ") is still running and will finish on its own";
        EXPECT_EQ(row.error + left, outcome.error);
        EXPECT_EQ(row.warning, outcome.warning);
        EXPECT_EQ(row.exited, outcome.exited);
        if (ok) {
            EXPECT_EQ(0, outcome.result_code);
        }
    }
}

// Feeds the parent broken byte streams. A result that was received does not save the run if the
// stream breaks before or after it: the return value and outcome.problem decide.
TEST(Installation, MisbehavingInstallerIsAnErrorNeverAResult)
{
    struct Case {
        const char* what;
        // Hex bytes: 00 starts a log line ended by a NUL, 07 is followed by one signed result
        // byte, 08 is work done. So 0807F5 reads as work done, then result -11 (0xF5), and
        // 4294967285 is the same -11 as an exit code. In the overlong row 510 digits make 255
        // bytes of text, one over the limit.
        std::string script;
        DWORD limit_ms;
        install_problem problem;
        std::string error;
        // What was delivered before the break. Callbacks run as messages arrive, so "result 0" can
        // be reported in a run that then ends as an error; on_result alone is no proof of success.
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
        {"ends without connecting", "connect=0;exit=3", 30000, INSTALL_NOT_CONNECTED,
         "the installer ended without connecting to the pipe", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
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
        exit_code_after(outcome.process_id, 20000);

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
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        o.elevate = row.elevate;
        install_outcome outcome;
        std::vector<env_var> saved = set_env({{L"TAVRIN_FAKE_INSTALLER", L"send=080700;record=" + c.record}});
        // EXPECT rather than ASSERT, so that a failed run still reaches restore_env.
        EXPECT_TRUE(run_installation(o, &outcome)) << outcome.error;
        restore_env(saved);
        EXPECT_EQ(row.runas, outcome.elevated_start);
        EXPECT_EQ("argc=2 arg1=tavrin_sample.inf cwd=" + narrow(c.package) +
                      (row.runas ? " show=hide\n" : " show=default\n"),
                  read_text_file(c.record));
    }
}

// With the name already held, both the library and the command must give up before starting a
// process; an installer started anyway would talk to the squatter instead of its parent.
TEST(PipeSafety, SquattedNameIsRefusedBeforeAnythingStarts)
{
    struct Case {
        const char* what;
        // With one instance the squatter uses up the name by itself. With unlimited instances a
        // further one could be created beside it, so the refusal must come from noticing that the
        // pipe already exists.
        DWORD instances;
    } cases[] = {
        {"squatter allowing one instance", 1},
        {"squatter allowing any number (Wine ignores the first-instance flag)", PIPE_UNLIMITED_INSTANCES},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        const std::wstring command = place_command(c);
        squatter s;
        squat(&s, row.instances);
        // Without a squatter in place the refusals below would prove nothing.
        ASSERT_NE(INVALID_HANDLE_VALUE, s.pipe);

        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        install_outcome outcome;
        std::vector<env_var> saved = set_env({{L"TAVRIN_FAKE_INSTALLER", L"record=" + c.record}});
        EXPECT_FALSE(run_installation(o, &outcome));
        restore_env(saved);
        // The command runs in the package folder, so the bare INF name is enough; its environment
        // is passed in here, as the test's own has been restored by now.
        program_run run = run_program(command, L"--json --installer \"" + fake + L"\" tavrin_sample.inf", c.package,
                                      {{L"TAVRIN_FAKE_INSTALLER", L"record=" + c.record}});

        EXPECT_EQ(INSTALL_PIPE_TAKEN, outcome.problem);
        EXPECT_EQ("another run or process already holds the pipe \\\\.\\pipe\\tavrin-installer; the installer was "
                  "not started",
                  outcome.error);
        EXPECT_EQ(0u, outcome.process_id);
        EXPECT_EQ(4u, run.exit_code) << "no result";
        EXPECT_NE(std::string::npos, run.out.find("\"problem\":\"pipe-taken\"")) << run.out;
        /* Anything started would have recorded itself and connected to the squatter. */
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(s.connect.hEvent, 1500));
        // Checked after the wait above, which gives a process started by mistake 1500 ms to write
        // its record.
        EXPECT_FALSE(file_exists(c.record));
        // The checks since the squat are all EXPECTs, so a failure still gets here and the
        // squatter does not linger into the next row.
        leave(&s);
    }
}

TEST(PipeSafety, OnlySystemAdministratorsAndTheUserMayOpenThePipe)
{
    HANDLE pipe;
    DWORD error;
    ASSERT_EQ(PIPE_CREATED, create_installer_pipe(false, &pipe, &error)) << error;

    // GetSecurityInfo points dacl into the descriptor it allocates; only sd is freed, and only
    // after the last use of either.
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_EQ((DWORD)ERROR_SUCCESS,
              GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL, &sd));
    // A null DACL would let everyone in, which is quite different from an empty one, so it must
    // not pass as a list without entries.
    ASSERT_NE(nullptr, dacl);
    lines aces;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace;
        GetAce(dacl, i, (void**)&ace);
        char* sid = NULL;
        // The SID lies inside the entry itself, beginning at SidStart; the string made from it is
        // a separate allocation, freed in each turn.
        ConvertSidToStringSidA(&ace->SidStart, &sid);
        char line[256];
        snprintf(line, sizeof line, "type %d mask 0x%08lX %s", ace->Header.AceType, ace->Mask, sid);
        aces.push_back(line);
        LocalFree(sid);
    }
    // The whole list is compared, so an additional entry, a deny entry, another mask or another
    // order fails too.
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
    // PIPE_TYPE_BYTE is zero, so it takes equality to show that the pipe is not in message mode;
    // testing for the bit would tell nothing.
    EXPECT_EQ((DWORD)(PIPE_SERVER_END | PIPE_TYPE_BYTE), flags);
    EXPECT_EQ(1u, max_instances);

    HANDLE second;
    // Must run while the first pipe is still open, since closing it would free the name. On
    // refusal there is no second handle to close.
    EXPECT_EQ(PIPE_NAME_TAKEN, create_installer_pipe(false, &second, &error)) << "no second instance";
    CloseHandle(pipe);
}

} // namespace
