/*
 * Runs that are given up or cancelled leave no installer behind to take
 * the next run's pipe: before its installer has connected, the library
 * ends it and waits for it; after, it never kills it, says it still runs,
 * and the installer finishes on its own. Each row is followed at once by
 * a normal run, which must succeed. The real installer with the stand-in
 * newdev, or the stand-in installer where a moment must be held.
 */
#include "e2e_support.h"
#include "installation.h"
#include "program_run.h"

#include <tavrin/parent.h>

#include <gtest/gtest.h>

#include <thread>

using namespace tavrin;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";

/* The normal run that follows every row. */
void expect_next_run_succeeds(const e2e_case& c)
{
    install_options o = sample_install_options(c, 30000);
    install_outcome outcome;
    std::vector<env_var> saved = set_env(case_env(c));
    const bool ok = run_installation(o, &outcome);
    restore_env(saved);
    EXPECT_TRUE(ok) << "the next run: " << outcome.error;
    EXPECT_EQ(0, outcome.result_code);
}

// The library's wording, kept in one place. The tests look for it with the pid, so a message that
// names another process fails them.
std::string still_running(DWORD pid)
{
    return "the installer (pid " + std::to_string(pid) + ") is still running and will finish on its own";
}

// Where a limit strikes depends on timing, so each is tried three times and both endings are
// accepted: the installer was ended before it connected, or it was left running. What must hold in
// either case is the matching message and a next run that succeeds.
TEST(GivenUpRun, TimeLimitThenANormalRunAtOnce)
{
    const DWORD limits_ms[] = {50, 150, 500};
    for (DWORD limit : limits_ms) {
        for (int attempt = 1; attempt <= 3; attempt++) {
            SCOPED_TRACE(testing::Message() << "time limit " << limit << " ms, attempt " << attempt);
            e2e_case c = prepare_case({NEWDEV});
            install_options o = sample_install_options(c, 30000);
            // Replaces the 30 s given above; the rest of the sample options stay.
            o.time_limit_ms = limit;
            install_outcome outcome;
            // The update alone takes longer than the longest limit, 500 ms, so no attempt can
            // finish in time and succeed.
            std::vector<env_var> saved = set_env(case_env(c, "sleep=1000"));
            const bool ok = run_installation(o, &outcome);
            restore_env(saved);
            EXPECT_FALSE(ok);
            EXPECT_EQ(INSTALL_TIME_LIMIT, outcome.problem) << outcome.error;
            // The error text is what tells the two endings apart; each branch then checks the
            // facts that belong to it.
            const bool ended_by_us = outcome.error.find("was ended before it changed anything") != std::string::npos;
            if (ended_by_us) {
                // The library waits for an installer it ends, so the exit code is already known
                // here, and it is the one the library gave it.
                EXPECT_TRUE(outcome.exited);
                EXPECT_EQ((DWORD)ERROR_CANCELLED, outcome.exit_code);
            } else {
                EXPECT_NE(std::string::npos, outcome.error.find(still_running(outcome.process_id))) << outcome.error;
            }
            // Comes before the wait for the old installer on purpose: one that still held the pipe
            // name would show here, while waiting first would hide it.
            expect_next_run_succeeds(c);
            // Lets an installer that was left running end before the next attempt prepares its
            // case. Its exit code does not matter here.
            exit_code_after(outcome.process_id, 20000);
        }
    }
}

/* Where the cancel is set, and what the run then says. */
enum cancel_point { AT_STARTING, AT_REQUEST, AT_BUSY_BEGIN, AT_RESULT };

// The cancel is set from inside the callbacks, which ties it to a step of the run and not to a
// delay. Each row then checks the outcome, that the hooked callbacks fell silent, how the
// installer ended, and the run that follows.
TEST(GivenUpRun, CancelAtEachStepOfARun)
{
    struct Case {
        const char* what;
        cancel_point at;
        install_problem problem;
        // Only the start is compared, since a sentence on what became of the installer can follow
        // it.
        const char* error;       /* the start of outcome.error */
        // True asks for exit code 0 and a recorded update. False only leaves these two unchecked;
        // an installer that was started must still end.
        bool installer_finishes; /* on its own, having installed */
    } cases[] = {
        {"before the start", AT_STARTING, INSTALL_CANCELLED, "the run was cancelled before the installer was started",
         false},
        {"during the requests", AT_REQUEST, INSTALL_CANCELLED, "the run was cancelled before the installer's result",
         false},
        {"during the update", AT_BUSY_BEGIN, INSTALL_CANCELLED, "the run was cancelled before the installer's result",
         true},
        {"after the result", AT_RESULT, INSTALL_OK, "", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        install_options o = sample_install_options(c, 30000);
        // Manual reset, so the event stays set however often it is waited on. With automatic reset
        // the first wait to see the cancel would use it up.
        HANDLE cancel = CreateEventW(NULL, TRUE, FALSE, NULL);
        ASSERT_NE(nullptr, cancel);
        o.cancel_event = cancel;
        int after_cancel = 0;
        bool cancelled = false;
        // Counts before it cancels, so the callback that sets the event is not counted itself. In
        // the row "during the requests" the first on_request sets it and the count stays 0; a
        // second on_request would make it 1.
        auto cancel_at = [&](cancel_point here) {
            after_cancel += cancelled ? 1 : 0;
            // on_request can come several times in a run; only the first may set the event.
            if (here == row.at && !cancelled) {
                cancelled = true;
                SetEvent(cancel);
            }
        };
        // Only these four callbacks are hooked, so the check for silence after the cancel covers
        // these and no others.
        o.callbacks.on_starting = [&](bool) { cancel_at(AT_STARTING); };
        o.callbacks.on_request = [&](uint8_t, const std::string&) { cancel_at(AT_REQUEST); };
        o.callbacks.on_busy_begin = [&] { cancel_at(AT_BUSY_BEGIN); };
        o.callbacks.on_result = [&](int) { cancel_at(AT_RESULT); };
        install_outcome outcome;
        /* The update takes a second, so the cancel during it comes first. */
        std::vector<env_var> saved = set_env(case_env(c, "sleep=1000"));
        const bool ok = run_installation(o, &outcome);
        restore_env(saved);
        // Not before run_installation has returned, because the options hold this handle for the
        // whole run.
        CloseHandle(cancel);

        // The row cancelled after the result must still succeed: a cancel that late no longer
        // changes the outcome and is told as a warning.
        EXPECT_EQ(row.problem == INSTALL_OK, ok);
        EXPECT_EQ(row.problem, outcome.problem) << outcome.error;
        EXPECT_EQ(0u, outcome.error.find(row.error)) << outcome.error;
        if (row.at == AT_STARTING) {
            EXPECT_EQ(0u, outcome.process_id) << "nothing was started";
        } else if (row.problem != INSTALL_OK && !outcome.exited) {
            // Whether the installer is still there when the run returns is a matter of timing, so
            // the sentence is asked for only when it had not exited.
            EXPECT_NE(std::string::npos, outcome.error.find(still_running(outcome.process_id))) << outcome.error;
        }
        if (row.at == AT_RESULT) {
            EXPECT_EQ(0, outcome.result_code) << "the result stands";
            EXPECT_EQ(0u, outcome.warning.find("the run was cancelled after the installer's result"))
                << outcome.warning;
        }
        EXPECT_EQ(0, after_cancel) << "no callback after the cancel";
        if (outcome.process_id != 0) {
            // STILL_ACTIVE here means that the 20 s were not enough.
            const DWORD code = exit_code_after(outcome.process_id, 20000);
            EXPECT_NE((DWORD)STILL_ACTIVE, code) << "it finishes on its own";
            if (row.installer_finishes) {
                EXPECT_EQ(0u, code);
                EXPECT_NE(std::string::npos, read_text_file(c.record).find("UpdateDriverForPlugAndPlayDevicesW"))
                    << "the update went on";
            }
        }
        expect_next_run_succeeds(c);
    }
}

/* Bytes as the hex the stand-in installer's send= takes. */
std::wstring hex(const std::string& bytes)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/* A whole run in one write, so that it comes in one batch: a cancel set
 * by any kind of callback, or by another thread, is seen before the next
 * callback of that batch, with hundreds of frames queued behind it. */
TEST(GivenUpRun, NoCallbackAfterACancelFromAnyKindOfCallback)
{
    const std::string nul(1, '\0');
    std::string stream = nul + "own 1" + nul + "\x01" "setup 1" + nul + "\x02" "\x05" + nul + "own 2" + nul +
                         "\x01" "setup 2" + nul + "\x06" + nul + "own 3" + nul + "\x08" "\x07" + nul;
    for (int i = 0; i < 150; i++)
        stream += nul + "late" + nul + "\x01" "late" + nul;
    ASSERT_GT(2000u, stream.size()) << "its hex in the stand-in's script of 4096 characters";
    struct Case {
        const char* kind;
        install_problem problem;
    } cases[] = {
        {"on_log", INSTALL_CANCELLED},        {"on_setup_log", INSTALL_CANCELLED},
        {"on_request", INSTALL_CANCELLED},    {"on_busy_begin", INSTALL_CANCELLED},
        {"on_busy_end", INSTALL_CANCELLED},   {"on_work_done", INSTALL_CANCELLED},
        {"on_result", INSTALL_OK},            {"another thread", INSTALL_CANCELLED},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.kind);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        o.elevate = ELEVATE_NEVER;
        o.time_limit_ms = 30000;
        HANDLE cancel = CreateEventW(NULL, TRUE, FALSE, NULL);
        ASSERT_NE(nullptr, cancel);
        o.cancel_event = cancel;
        const std::string kind = row.kind;
        std::vector<std::string> calls;
        int after_cancel = 0;
        auto called = [&](const char* what) {
            after_cancel += WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0 ? 1 : 0;
            calls.push_back(what);
            if (kind == what) {
                SetEvent(cancel);
            } else if (kind == "another thread" && calls.size() == 1) {
                std::thread other([cancel] { SetEvent(cancel); });
                other.join();
            }
        };
        o.callbacks.on_log = [&](const std::string&) { called("on_log"); };
        o.callbacks.on_setup_log = [&](const std::string&) { called("on_setup_log"); };
        o.callbacks.on_request = [&](uint8_t, const std::string&) { called("on_request"); };
        o.callbacks.on_busy_begin = [&] { called("on_busy_begin"); };
        o.callbacks.on_busy_end = [&] { called("on_busy_end"); };
        o.callbacks.on_work_done = [&] { called("on_work_done"); };
        o.callbacks.on_result = [&](int) { called("on_result"); };
        install_outcome outcome;
        bool ok;
        {
            scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"send=" + hex(stream));
            ok = run_installation(o, &outcome);
        }
        CloseHandle(cancel);
        EXPECT_EQ(0, after_cancel) << "callbacks after the cancel, of " << calls.size();
        EXPECT_EQ(kind == "another thread" ? "on_log" : kind, calls.empty() ? "" : calls.back())
            << "the last callback is the one that cancelled";
        EXPECT_EQ(row.problem == INSTALL_OK, ok);
        EXPECT_EQ(row.problem, outcome.problem) << outcome.error;
        if (row.problem == INSTALL_OK) {
            EXPECT_EQ(0, outcome.result_code) << "the result stands";
            EXPECT_EQ(0u, outcome.warning.find("the run was cancelled after the installer's result"))
                << outcome.warning;
        } else {
            EXPECT_EQ(0u, outcome.error.find("the run was cancelled before the installer's result")) << outcome.error;
        }
        if (outcome.process_id != 0)
            exit_code_after(outcome.process_id, 20000);
    }
}

// A C callback gets nothing but its user pointer, so the event's handle travels in it.
void set_cancel(void* user)
{
    SetEvent((HANDLE)user);
}

/* The C options take the same event: set during the update. */
TEST(GivenUpRun, CancelThroughTheCInterface)
{
    e2e_case c = prepare_case({NEWDEV});
    // The options keep bare pointers into these strings, so both must live until tavrin_install
    // has returned.
    const std::string inf = narrow(c.package) + "\\tavrin_sample.inf", installer = narrow(c.exe);
    HANDLE cancel = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(nullptr, cancel);
    tavrin_callbacks_ex callbacks;
    tavrin_callbacks_ex_init(&callbacks, sizeof callbacks);
    // The same event is given twice: here for set_cancel to set, and as o.cancel_event for the
    // library to watch.
    callbacks.user = cancel;
    callbacks.on_busy_begin = set_cancel;
    tavrin_options o;
    tavrin_options_init(&o, sizeof o);
    o.inf_path = inf.c_str();
    o.installer = installer.c_str();
    o.hardware_id = HWID;
    o.elevation = TAVRIN_ELEVATE_NEVER;
    // Far longer than the update's one second, so it is the cancel that ends the run and not the
    // limit.
    o.time_limit_ms = 30000;
    o.callbacks_ex = &callbacks;
    o.cancel_event = cancel;
    tavrin_outcome outcome;
    tavrin_outcome_init(&outcome, sizeof outcome);
    std::vector<env_var> saved = set_env(case_env(c, "sleep=1000"));
    EXPECT_EQ(0, tavrin_install(&o, &outcome));
    restore_env(saved);
    CloseHandle(cancel);
    EXPECT_EQ(TAVRIN_PROBLEM_CANCELLED, outcome.problem) << outcome.error;
    EXPECT_STREQ("cancelled", tavrin_problem_name(outcome.problem));
    // Compared whole: once the update has begun the installer is connected, so the message must
    // say that it goes on and never that it was ended.
    EXPECT_EQ("the run was cancelled before the installer's result; " + still_running(outcome.process_id),
              std::string(outcome.error));
    EXPECT_EQ(0u, exit_code_after(outcome.process_id, 20000)) << "it finishes its installation on its own";
    expect_next_run_succeeds(c);
}

/* Held before it connects, the stand-in installer meets the cancel there:
 * it is ended, with the library's exit code, and the next run succeeds. */
TEST(GivenUpRun, CancelBeforeTheInstallerConnectedEndsIt)
{
    e2e_case c = prepare_case({NEWDEV});
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    event_for_standin started("installer-started"), never("connect-never");
    install_options o = sample_install_options(c, 30000);
    o.installer = fake;
    HANDLE cancel = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(nullptr, cancel);
    o.cancel_event = cancel;
    /* Another thread cancels once the installer is running. */
    HANDLE waits[2] = {started.handle, cancel};
    struct canceller {

        // Static, because CreateThread takes a plain function pointer.
        static DWORD WINAPI run(void* p)
        {
            HANDLE* w = (HANDLE*)p;
            // If the installer never starts, the thread gives up after 30 s without cancelling, so
            // the endless wait for it below still returns.
            if (WaitForSingleObject(w[0], 30000) == WAIT_OBJECT_0)
                SetEvent(w[1]);
            return 0;
        }
    };
    // Started before the run, since run_installation blocks this thread until the run is over.
    HANDLE thread = CreateThread(NULL, 0, canceller::run, waits, 0, NULL);
    ASSERT_NE(nullptr, thread);
    install_outcome outcome;
    {
        scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"started=" + widen(started.name) + L";connect_wait=" +
                                                        widen(never.name) + L";send=080700;record=" + c.record);
        EXPECT_FALSE(run_installation(o, &outcome));
    }
    // Before cancel is closed, as the thread may still be about to set it.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(cancel);
    EXPECT_EQ(INSTALL_CANCELLED, outcome.problem);
    EXPECT_EQ("the run was cancelled before the installer connected; the installer was ended before it changed "
              "anything",
              outcome.error);
    EXPECT_TRUE(outcome.exited) << "waited for";
    EXPECT_EQ((DWORD)ERROR_CANCELLED, outcome.exit_code);
    expect_next_run_succeeds(c);
}

/* Another tavrin-installer.exe takes the pipe first: the refusal names it
 * and says what to do, and this run's own installer is ended. */
TEST(GivenUpRun, StrangerThatIsAnotherInstallerIsToldInWords)
{
    e2e_case c = prepare_case({NEWDEV});
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    // A folder of its own lets the copy bear the name tavrin-installer.exe, which the expected
    // message is about.
    const std::wstring other_dir = c.dir + L"\\other";
    ASSERT_TRUE(CreateDirectoryW(other_dir.c_str(), NULL));
    const std::wstring other = other_dir + L"\\tavrin-installer.exe";
    ASSERT_TRUE(CopyFileW(fake.c_str(), other.c_str(), FALSE));
    // The first tells the callback that the stranger has the pipe; the second is never set and
    // keeps this run's own installer from connecting.
    event_for_standin connected("other-connected"), never("own-connect-never");
    install_options o = sample_install_options(c, 30000);
    o.installer = fake;
    PROCESS_INFORMATION stranger = {};
    // Runs when the pipe is there but this run's installer is not yet started. Waiting in here for
    // the stranger's connection makes sure that it comes first.
    o.callbacks.on_starting = [&](bool) {
        /* The pipe exists: the other installer connects and holds it. */
        scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"connected=" + widen(connected.name) + L";then=hang;hang=3000");
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        // CreateProcessW may write to its command line, so it needs a buffer that can be changed.
        // The quotes keep a path with spaces in one piece.
        std::wstring command = L"\"" + other + L"\"";
        // A failed ASSERT in here leaves only the lambda, and the run goes on; the check of
        // stranger.hProcess after it stops the test in that case.
        ASSERT_TRUE(CreateProcessW(other.c_str(), &command[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                                   &startup, &stranger));
        ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(connected.handle, 20000));
    };
    install_outcome outcome;
    {
        // For this run's own installer, through the same variable that the callback uses for the
        // stranger.
        scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"connect_wait=" + widen(never.name));
        EXPECT_FALSE(run_installation(o, &outcome));
    }
    ASSERT_NE(nullptr, stranger.hProcess);
    const std::string pid = std::to_string(stranger.dwProcessId);
    EXPECT_EQ(INSTALL_STRANGER, outcome.problem);
    // The pid stands in the text twice, as the process that was refused and as the one to wait
    // for, and both must be the stranger's.
    EXPECT_EQ("process " + pid + " connected to the pipe instead of the installer: it is another " +
                  "tavrin-installer.exe, not the one this run started (perhaps one an earlier run gave up on, still " +
                  "running); it was refused and this run's installer was ended. Wait until process " + pid +
                  " has ended, then try again; the installer was ended before it changed anything",
              outcome.error);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ((DWORD)ERROR_CANCELLED, outcome.exit_code) << "this run's own installer";
    // Does what the message advises: the next run starts after the stranger has had up to 20 s to
    // end and let go of the pipe.
    WaitForSingleObject(stranger.hProcess, 20000);
    CloseHandle(stranger.hProcess);
    CloseHandle(stranger.hThread);
    expect_next_run_succeeds(c);
}

} // namespace
