/*
 * Main and the setup-log reader on one pipe, with the real exe: the
 * stand-in newdev floods the setup log while the driver installs, and the
 * parent holds off reading for a while so that the pipe fills and main's
 * next writes queue up among the reader's. Every frame must still decode
 * whole, main's frames must be its usual run, and every setup-log line
 * must arrive once, in order.
 */
#include "../stand-ins/generated_lines.h"
#include "run_streams.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

const unsigned FLOOD = 10000;
/* The update returns once the parent has seen all but this many lines:
 * more than its pipe holds, so main's frames after the update come in the
 * middle of the flood, and few enough for the reader to send within its
 * time at main's stop however slow the machine. */
const unsigned TAIL = 5000;
/* Far longer than the reader needs to fill the pipe, far shorter than the
 * installer's patience with a full one. */
const DWORD HOLD_OFF_MS = 1500;
/* A small pipe: it fills at once, and what waits in it ahead of MSG_RESULT
 * is read in a moment, so the parent sees the closing pause whole. */
const DWORD PIPE_BUFFER = 4096;

TEST(TwoThreadsOnePipe, EveryFrameWholeEverySetupLogLineOnceInOrder)
{
    e2e_case c = prepare_case({NEWDEV});
    session_options o = case_options(c, L"tavrin_sample.inf", "", SAMPLE_HWID, "S-1-5-18");
    o.installer_buffer_size = PIPE_BUFFER;
    const std::string tail_reached = "tavrin-two-threads-" + std::to_string(GetCurrentProcessId());
    HANDLE tail_event = CreateEventA(NULL, TRUE, FALSE, tail_reached.c_str());
    ASSERT_TRUE(tail_event != NULL) << GetLastError();
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";generate=" + std::to_wstring(FLOOD) +
                    L";burst=500;sleep=300;wait_for=" + widen(tail_reached));
    /* The parent stops reading for a while twice: as the update begins
     * (main's frames queue behind the reader's), and as it lets the update
     * return (the pipe is full when main's next frames come). */
    unsigned lines_seen = 0;
    o.after_frame = [&](const frame& f, HANDLE) {
        if (f.type == FRAME_BUSY_BEGIN)
            Sleep(HOLD_OFF_MS);
        if (f.type == FRAME_SYSLOG && ++lines_seen == FLOOD - TAIL) {
            SetEvent(tail_event);
            Sleep(HOLD_OFF_MS);
        }
        return KEEP_READING;
    };
    session_result r;
    const bool observed = run_installer_session(o, &r);
    CloseHandle(tail_event);
    ASSERT_TRUE(observed) << r.error << " (a cut frame or a bad type byte)";

    lines others;
    std::vector<std::string> syslog;
    size_t syslog_before_busy_end = 0;
    for (const frame& f : r.frames) {
        if (f.type == FRAME_SYSLOG)
            syslog.push_back(f.text);
        else
            others.push_back(render_frames({f})[0]);
        if (f.type == FRAME_BUSY_END)
            syslog_before_busy_end = syslog.size();
    }
    EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf")}, answered_requests("", SAMPLE_HWID, "S-1-5-18"),
                    before_installing(), driver_update(SAMPLE_HWID), {log_line("driver update completed")},
                    after_installed(""), installed_run_end(0)}),
              others);

    ASSERT_EQ((size_t)FLOOD, syslog.size());
    for (unsigned i = 0; i < FLOOD; i++) {
        char want[GENERATED_LINE_MAX * 2];
        generated_line_utf8(i + 1, FLOOD, want, sizeof want);
        ASSERT_EQ(want, syslog[i]) << "setup-log line " << i + 1;
    }
    /* The two threads really shared the pipe: main's first frame after the
     * update came in the middle of the flood. */
    EXPECT_GT(syslog_before_busy_end, 0u);
    EXPECT_LT(syslog_before_busy_end, (size_t)FLOOD);
    expect_run_end(r, 0);
}

} // namespace
