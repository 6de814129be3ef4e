/*
 * Faults inside a run: every allocation of a whole run failed in turn (the
 * program's own operator new), a throwing on_starting, and a C callback
 * that throws. Each ends with an error outcome or the exception, and
 * leaves no thread of the library running, no installer waiting for a
 * pipe and the pipe name free for the next run. Real pipe, the stand-in
 * installer.
 */
#include "e2e_support.h"
#include "failing_new.h"
#include "../unit/handle_count.h"
#include "installation.h"
#include "installer_pipe.h"

#include <tavrin/parent.h>

#include <tlhelp32.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace tavrin;

namespace {

/* Requests, a log line, a setup-log line, the markers and result 0. */
const wchar_t* const WHOLE_RUN = L"send=0203040068690001736574000506080700";

long thread_count()
{
    long count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle(snapshot);
    return count;
}

/* The pipe name can be taken by a new run. */
bool pipe_is_free()
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    if (create_installer_pipe(false, &pipe, &error) != PIPE_CREATED)
        return false;
    CloseHandle(pipe);
    return true;
}

/* Waits for a run's installer, if one was started, to be gone. */
bool installer_gone(DWORD pid)
{
    if (pid == 0)
        return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == NULL)
        return true;
    const bool gone = WaitForSingleObject(process, 15000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

install_options stand_in_options(const e2e_case& c, const std::wstring& installer)
{
    install_options o;
    o.inf_path = c.package + L"\\tavrin_sample.inf";
    o.installer = installer;
    o.elevate = ELEVATE_NEVER;
    o.time_limit_ms = 20000;
    return o;
}

TEST(FaultInjection, EachAllocationOfARunFailedInTurnLeavesNothingBehind)
{
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    install_options o = stand_in_options(c, fake);
    long lines = 0, results = 0;
    o.callbacks.on_log = [&lines](const std::string&) { lines++; };
    o.callbacks.on_result = [&results](int) { results++; };
    scoped_env script(L"TAVRIN_FAKE_INSTALLER", WHOLE_RUN);

    /* A trace starts Google Test's own watcher thread: one before the count. */
    SCOPED_TRACE("the clean run");
    install_outcome outcome;
    failing_new_arm(0);
    bool ok = run_installation(o, &outcome);
    const long allocations = failing_new_disarm();
    ASSERT_TRUE(ok) << outcome.error;
    ASSERT_TRUE(installer_gone(outcome.process_id));
    /* The first exception of the process takes handles of Wine's own. */
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    const long threads = thread_count(), handles = process_handle_count();
    ASSERT_GT(threads, 0);

    /* A run may take a few allocations more than the counted one (reads
     * split differently): a few rows past the count fail nothing. */
    for (long n = 1; n <= allocations + 8; n++) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << allocations << " failed");
        bool threw = false;
        outcome = install_outcome();
        failing_new_arm(n);
        try {
            ok = run_installation(o, &outcome);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        failing_new_disarm();
        if (failing_new_fired())
            EXPECT_TRUE(threw || !ok) << "a failed allocation gave a result";
        else
            EXPECT_TRUE(ok) << outcome.error;
        EXPECT_EQ(threads, thread_count()) << "a thread of the run is still there";
        EXPECT_EQ(handles, process_handle_count()) << "a handle of the run is still open";
        EXPECT_TRUE(installer_gone(outcome.process_id)) << "pid " << outcome.process_id;
        EXPECT_TRUE(pipe_is_free()) << "the pipe is still held: " << outcome.error;
        if (testing::Test::HasFailure())
            break;
    }
}

TEST(FaultInjection, ThrowingOnStartingLetsGoOfThePipe)
{
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    install_options o = stand_in_options(c, fake);
    o.callbacks.on_starting = [](bool) { throw std::runtime_error("the caller changed its mind"); };
    scoped_env script(L"TAVRIN_FAKE_INSTALLER", std::wstring(WHOLE_RUN) + L";record=" + c.record);
    install_outcome outcome;
    EXPECT_THROW(run_installation(o, &outcome), std::runtime_error);
    EXPECT_EQ(0u, outcome.process_id);
    EXPECT_FALSE(file_exists(c.record)) << "nothing was started";
    EXPECT_TRUE(pipe_is_free());

    o.callbacks.on_starting = nullptr;
    EXPECT_TRUE(run_installation(o, &outcome)) << "the next run: " << outcome.error;
}

void throwing_callback(void*)
{
    throw std::runtime_error("the caller's callback broke");
}

TEST(FaultInjection, CCallbackThatThrowsIsToldAsAFailedCallback)
{
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    const std::string inf = narrow(c.package) + "\\tavrin_sample.inf", installer = narrow(fake);
    tavrin_options o;
    tavrin_options_init(&o, sizeof o);
    o.inf_path = inf.c_str();
    o.installer = installer.c_str();
    o.elevation = TAVRIN_ELEVATE_NEVER;
    o.time_limit_ms = 20000;
    o.callbacks.on_work_done = throwing_callback;
    scoped_env script(L"TAVRIN_FAKE_INSTALLER", WHOLE_RUN);
    tavrin_outcome outcome;
    tavrin_outcome_init(&outcome, sizeof outcome);
    EXPECT_EQ(0, tavrin_install(&o, &outcome));
    EXPECT_EQ(TAVRIN_PROBLEM_INTERNAL, outcome.problem);
    EXPECT_NE(nullptr, strstr(outcome.error, "callback")) << outcome.error;
    EXPECT_EQ(nullptr, strstr(outcome.error, "memory")) << outcome.error;
    EXPECT_TRUE(installer_gone(outcome.process_id));
    EXPECT_TRUE(pipe_is_free());
}

} // namespace
