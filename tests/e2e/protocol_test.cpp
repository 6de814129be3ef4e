/* The conversation on the pipe end to end: long texts, empty and missing
 * answers, data the parent should not have sent (parents that leave or
 * break the rules further: hostile_parent_test.cpp). */
#include "run_streams.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Sends an id longer than a log text can hold and checks both ways it takes: the log frames show
// it cut, while the driver update is handed all 300 bytes. A limit applied to the id itself would
// show up in the record file.
TEST(Protocol, LongHardwareIdIsLoggedCutAndInstalledWhole)
{
    e2e_case c = prepare_case({NEWDEV});
    std::string hardware_id = std::string(SAMPLE_HWID) + "&REV_";
    // The id starts at 26 bytes (21 of SAMPLE_HWID, 5 of "&REV_"), so the first letter added is
    // 'A' and the alphabet then cycles. Varying letters make a dropped or shifted stretch visible.
    while (hardware_id.size() < 300)
        hardware_id += (char)('A' + hardware_id.size() % 26);
    session_options o = case_options(c, L"tavrin_sample.inf", "", hardware_id, "S-1-5-18");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    const lines expected = join({{log_line("got parameter tavrin_sample.inf")},
                                 answered_requests("", hardware_id, "S-1-5-18"), before_installing(),
                                 driver_update(hardware_id), {log_line("driver update completed")},
                                 after_installed(""), installed_run_end(0)});
    EXPECT_EQ(expected, render_frames(r.frames));
    // Entry 4 is the hardware_id line. The 8 is the length of "MSG_LOG "; of the 254 bytes of
    // text, 18 are "got hardware_id: '", so 236 bytes of the id remain and the closing quote is
    // lost.
    EXPECT_EQ(("MSG_LOG got hardware_id: '" + hardware_id).substr(0, 8 + 254), expected[4]) << "cut at 254 bytes";
    expect_run_end(r, 0);
    EXPECT_EQ(update_record(hardware_id, narrow(c.package) + "\\tavrin_sample.inf"), read_text_file(c.record));
}

TEST(Protocol, SilentParentTimesOutAndTheRunStagesWithoutFurtherRequests)
{
    e2e_case c = prepare_case({NEWDEV});
    session_options o = case_options(c, L"tavrin_sample.inf", "USB\\VID_1209&PID_0001\\SN1", SAMPLE_HWID, "S-1-5-18");
    // Answer 1 belongs to the second request, for the hardware id. The device id before it is
    // answered normally, so it survives the timeout and is still named in the re-enumeration
    // lines.
    o.answers[1].silent = true;
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf"), "REQ_DEVICE_ID",
                     log_line("got device_id: 'USB\\VID_1209&PID_0001\\SN1'"), "REQ_HARDWARE_ID",
                     log_line("message request: timed out"), log_line("failed to read hardware_id"),
                     not_requesting("user_sid", "hardware_id", true)},
                    before_installing(), {"MSG_BUSY_BEGIN"}, staging(),
                    {log_line("copied inf to " + staged_inf("tavrin_sample.inf"))},
                    after_installed("USB\\VID_1209&PID_0001\\SN1"), installed_run_end(0)}),
              render_frames(r.frames));
    EXPECT_EQ((std::vector<uint8_t>{FRAME_REQ_DEVICE_ID, FRAME_REQ_HARDWARE_ID}), r.requests_seen);
    expect_run_end(r, 0);
    EXPECT_EQ("", read_text_file(c.record)) << "no update without a hardware id";
}

/* Unasked bytes may be the rest of something: nothing after them is
 * asked, and the INF is staged without identifiers. */
TEST(Protocol, DataBeforeTheFirstRequestFailsItAndNothingMoreIsAsked)
{
    e2e_case c = prepare_case({NEWDEV});
    session_options o = case_options(c, L"tavrin_sample.inf", "USB\\VID_1209&PID_0001\\SN1", SAMPLE_HWID, "S-1-5-18");
    // The explicit length sends the 7 letters and the NUL after them; a string built from the
    // literal alone would stop before the NUL.
    o.early_bytes = std::string("unasked\0", 8);
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    // REQ_DEVICE_ID is absent because the stray bytes are noticed before that request goes out.
    // The device id the parent had ready is not obtained, so re-enumeration falls back to <root>.
    EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf"), log_line("received unexpected data"),
                     log_line("failed to read device_id"), not_requesting("hardware_id", "device_id", false),
                     not_requesting("user_sid", "device_id", false)},
                    before_installing(), {"MSG_BUSY_BEGIN"}, staging(),
                    {log_line("copied inf to " + staged_inf("tavrin_sample.inf"))}, after_installed(""),
                    installed_run_end(0)}),
              render_frames(r.frames));
    EXPECT_EQ(std::vector<uint8_t>{}, r.requests_seen) << "no request byte is ever sent";
    expect_run_end(r, 0);
    EXPECT_EQ("", read_text_file(c.record)) << "no update without a hardware id";
}

} // namespace
