/*
 * A parent application whose callback takes its time: the library keeps
 * reading the installer's pipe while the caller's thread is busy, so the
 * installer never waits on a full pipe, and everything it sent arrives
 * once the callback returns. Real exe, real pipe, the stand-in newdev
 * flooding the setup log while the driver installs.
 */
#include "../stand-ins/generated_lines.h"
#include "e2e_support.h"
#include "installation.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavrin;

namespace {

const unsigned FLOOD = 20000;
/* Twice the time the installer waits on a full pipe before it gives up. */
const DWORD CALLBACK_BLOCK_MS = 10000;

TEST(SlowCaller, CallbackBlockingTenSecondsLosesNothing)
{
    e2e_case c = prepare_case({NEWDEV});
    install_options o = sample_install_options(c, 90000);
    std::vector<std::string> setup_lines;
    std::vector<std::string> events;
    DWORD caller = GetCurrentThreadId();
    bool all_on_caller = true;
    auto on_caller = [&] { all_on_caller = all_on_caller && GetCurrentThreadId() == caller; };
    o.callbacks.on_setup_log = [&](const std::string& text) {
        on_caller();
        setup_lines.push_back(text);
    };
    o.callbacks.on_busy_begin = [&] {
        on_caller();
        events.push_back("busy begin");
        Sleep(CALLBACK_BLOCK_MS);
    };
    o.callbacks.on_busy_end = [&] { events.push_back("busy end"); };
    o.callbacks.on_work_done = [&] { events.push_back("work done"); };
    o.callbacks.on_result = [&](int code) {
        on_caller();
        events.push_back("result " + std::to_string(code));
    };

    /* The lines are all written at once and the update returns: the
     * installer's reader is still behind when the run ends, and forwards
     * the rest after its stop. */
    std::wstring script = L"record=" + c.record + L";generate=" + std::to_wstring(FLOOD) + L";burst=500";
    install_outcome outcome;
    bool ok;
    {
        scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", script);
        ok = run_installation(o, &outcome);
    }

    ASSERT_TRUE(ok) << outcome.error;
    EXPECT_EQ(0, outcome.result_code);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(0u, outcome.exit_code);
    EXPECT_EQ((std::vector<std::string>{"busy begin", "busy end", "work done", "result 0"}), events);
    EXPECT_TRUE(all_on_caller) << "every callback runs on the thread that called";
    ASSERT_EQ((size_t)FLOOD, setup_lines.size());
    for (unsigned i = 0; i < FLOOD; i++) {
        char want[GENERATED_LINE_MAX * 2];
        generated_line_utf8(i + 1, FLOOD, want, sizeof want);
        ASSERT_EQ(want, setup_lines[i]) << "setup-log line " << i + 1;
    }
}

} // namespace

namespace {

TEST(SlowCaller, CallbackThatThrowsLeavesTheCallAfterTheReaderHasStopped)
{
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    install_options o;
    o.inf_path = c.package + L"\\tavrin_sample.inf";
    o.installer = fake;
    o.elevate = ELEVATE_NEVER;
    o.time_limit_ms = 30000;
    int after = 0;
    o.callbacks.on_work_done = [] { throw std::runtime_error("the caller gives up"); };
    o.callbacks.on_result = [&after](int) { after++; };
    install_outcome outcome;
    /* Work done and the result, then the pipe held open for 10 s. */
    scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"send=080700;then=hang;hang=10000;mark_hang=1;record=" + c.record);
    EXPECT_THROW(run_installation(o, &outcome), std::runtime_error);
    EXPECT_EQ(0, after) << "no callback after the one that threw";
    ASSERT_NE(0u, outcome.process_id);
    HANDLE installer = OpenProcess(SYNCHRONIZE, FALSE, outcome.process_id);
    ASSERT_NE(nullptr, installer);
    EXPECT_EQ(std::string::npos, read_text_file(c.record).find("hang over"))
        << "the call left while the installer still held the pipe: the reader stopped instead of waiting";
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(installer, 30000)) << "it finishes on its own";
    CloseHandle(installer);
}

} // namespace

namespace {

/* Two floods of full setup-log lines, each more than the queue may hold, while
 * the caller's thread is slow: its first callback waits until the first
 * flood is written (the queue fills), and a callback a thousand lines on,
 * in the large batch taken after it, waits through the second. What is
 * held, queued or taken by the caller's thread and not yet called back,
 * stays within the limit, and every line is either called back, in order,
 * or counted as dropped. */
TEST(SlowCaller, FloodsWhileTheCallbacksWaitHoldNoMoreThanTheLimit)
{
    const unsigned long LINES = 300000, LINE_SIZE = 256; /* 76.8 MB of log lines each */
    const size_t LIMIT = 64u << 20;
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    event_for_standin flooded("flood-written"), go_on("flood-go-on"), flooded_again("flood-written-again");
    install_options o;
    o.inf_path = c.package + L"\\tavrin_sample.inf";
    o.installer = fake;
    o.elevate = ELEVATE_NEVER;
    o.time_limit_ms = 80000;
    unsigned long delivered = 0, last_number = 0;
    bool in_order = true;
    o.callbacks.on_setup_log = [&](const std::string& text) {
        if (delivered == 0) {
            EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(flooded.handle, 60000)) << "the first flood";
        }
        if (delivered == 1000) {
            SetEvent(go_on.handle);
            EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(flooded_again.handle, 60000)) << "the second";
        }
        const unsigned long number = strtoul(text.c_str() + 5, NULL, 10);
        in_order = in_order && number > last_number;
        last_number = number;
        delivered++;
    };
    scoped_env script(L"TAVRIN_FAKE_INSTALLER",
                      L"lines=" + std::to_wstring(LINES) + L";line_size=" + std::to_wstring(LINE_SIZE) +
                          L";line_type=1;lines_done=" + widen(flooded.name) + L";lines_wait=" + widen(go_on.name) +
                          L";lines_done2=" + widen(flooded_again.name));
    install_outcome outcome;
    ASSERT_TRUE(run_installation(o, &outcome)) << outcome.error;
    EXPECT_EQ(0, outcome.result_code);
    EXPECT_LE(outcome.held_bytes_peak, LIMIT) << "held past the limit";
    EXPECT_GT(outcome.held_bytes_peak, LIMIT / 2) << "the flood did not fill the queue";
    EXPECT_GT(outcome.dropped_lines, 0u);
    EXPECT_EQ(2 * LINES, delivered + outcome.dropped_lines) << "every line is called back or counted";
    EXPECT_TRUE(in_order);
}

} // namespace

namespace {

/* The installer's own lines and markers among more setup-log lines than
 * the queue holds, while the caller's first callback waits until all of
 * it is written: setup-log lines are dropped and counted, and every one of
 * the installer's own lines arrives, in order with the markers. */
TEST(SlowCaller, OwnLinesAmongAFloodOfSetupLogLinesAllArrive)
{
    const unsigned long LINES = 300000, EVERY = 10000; /* 76.8 MB of setup-log lines */
    const size_t LIMIT = 64u << 20;
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    event_for_standin written("around-written");
    install_options o;
    o.inf_path = c.package + L"\\tavrin_sample.inf";
    o.installer = fake;
    o.elevate = ELEVATE_NEVER;
    o.time_limit_ms = 80000;
    std::vector<std::string> events;
    unsigned long setup_lines = 0, last_number = 0;
    bool in_order = true;
    o.callbacks.on_log = [&](const std::string& text) {
        if (events.empty()) {
            EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(written.handle, 60000)) << "the whole stream";
        }
        events.push_back("log " + text);
    };
    o.callbacks.on_setup_log = [&](const std::string& text) {
        const unsigned long number = strtoul(text.c_str() + 11, NULL, 10);
        in_order = in_order && number > last_number;
        last_number = number;
        setup_lines++;
    };
    o.callbacks.on_busy_begin = [&] { events.push_back("busy begin"); };
    o.callbacks.on_busy_end = [&] { events.push_back("busy end"); };
    o.callbacks.on_work_done = [&] { events.push_back("work done"); };
    o.callbacks.on_result = [&](int code) { events.push_back("result " + std::to_string(code)); };
    scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"around=" + std::to_wstring(LINES) + L";own_every=" +
                                                    std::to_wstring(EVERY) + L";around_done=" + widen(written.name));
    install_outcome outcome;
    ASSERT_TRUE(run_installation(o, &outcome)) << outcome.error;
    EXPECT_EQ(0, outcome.result_code);

    std::vector<std::string> want = {"log own line 1", "busy begin"};
    for (unsigned long i = 2; i <= LINES / EVERY + 1; i++)
        want.push_back("log own line " + std::to_string(i));
    for (const char* e : {"busy end", "log driver update completed", "work done", "result 0"})
        want.push_back(e);
    want.push_back("log own line " + std::to_string(LINES / EVERY + 2));
    EXPECT_EQ(want, events) << "every own line, in order with the markers";
    EXPECT_GT(outcome.dropped_lines, 0u) << "the flood did not fill the queue";
    EXPECT_EQ(LINES + EVERY, setup_lines + outcome.dropped_lines) << "every setup-log line called back or counted";
    EXPECT_TRUE(in_order);
    EXPECT_LE(outcome.held_bytes_peak, LIMIT) << "held past the limit";
}

/* A stream of more log lines of the installer's own than any installer
 * sends, faster than the caller takes them, is not an installer's: past
 * the room they have, the run ends as a broken stream, in words of its
 * own, and what was held stayed within the limit. */
TEST(SlowCaller, OwnLinesPastTheirRoomAreABrokenStream)
{
    const unsigned long LINES = 300000, LINE_SIZE = 256;
    const size_t LIMIT = 64u << 20;
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    event_for_standin flooded("own-flood-written");
    install_options o;
    o.inf_path = c.package + L"\\tavrin_sample.inf";
    o.installer = fake;
    o.elevate = ELEVATE_NEVER;
    o.time_limit_ms = 80000;
    unsigned long delivered = 0, last_number = 0;
    bool in_order = true;
    o.callbacks.on_log = [&](const std::string& text) {
        if (delivered == 0) {
            /* The library gives up the stream while this waits, and the
             * installer's writes then wait on the full pipe; reading on
             * instead, it would soon have written everything. */
            WaitForSingleObject(flooded.handle, 5000);
        }
        const unsigned long number = strtoul(text.c_str() + 5, NULL, 10);
        in_order = in_order && number > last_number;
        last_number = number;
        delivered++;
    };
    scoped_env script(L"TAVRIN_FAKE_INSTALLER", L"lines=" + std::to_wstring(LINES) + L";line_size=" +
                                                    std::to_wstring(LINE_SIZE) + L";lines_done=" + widen(flooded.name));
    install_outcome outcome;
    EXPECT_FALSE(run_installation(o, &outcome));
    EXPECT_EQ(INSTALL_BROKEN_STREAM, outcome.problem);
    EXPECT_EQ(0u, outcome.error.find("the installer sent more than 8 MiB of log lines and markers of its own before "
                                     "the callbacks took them, more than any installer sends"))
        << outcome.error;
    EXPECT_EQ(0u, outcome.dropped_lines) << "own lines are never dropped";
    EXPECT_LT(0u, delivered);
    EXPECT_GT(LINES, delivered);
    EXPECT_TRUE(in_order);
    EXPECT_LE(outcome.held_bytes_peak, LIMIT) << "held past the limit";
}

} // namespace
