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

const unsigned FLOOD = 30000;
/* Far longer than the reader needs to fill the pipe, far shorter than the
 * installer's patience with a full one. */
const DWORD HOLD_OFF_MS = 1500;

TEST(TwoThreadsOnePipe, EveryFrameWholeEverySetupLogLineOnceInOrder)
{
    e2e_case c = prepare_case({NEWDEV});
    session_options o = case_options(c, L"tavrin_sample.inf", "", SAMPLE_HWID, "S-1-5-18");
    /* The update returns while the reader still has most of the lines to
     * send, and well before main's stop, so no line is left unread. */
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";generate=" + std::to_wstring(FLOOD) +
                    L";burst=500;sleep=300");
    o.after_frame = [](const frame& f, HANDLE) {
        if (f.type == FRAME_BUSY_BEGIN)
            Sleep(HOLD_OFF_MS);
        return KEEP_READING;
    };
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error << " (a cut frame or a bad type byte)";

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
