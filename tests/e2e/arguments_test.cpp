/* The command line end to end: no INF name, a path longer than 511 bytes,
 * and a name outside the ANSI code page. */
#include "run_streams.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

TEST(Arguments, WithoutInfNameTheConsoleShowsUsageAndTheRunEndsWithMinus1)
{
    e2e_case c = prepare_case();
    session_options o = case_options(c, L"");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ("usage: " + narrow(c.exe) + " <inf_name>\r\n", r.console);
    EXPECT_EQ(join({{log_line("missing inf_name parameter")}, early_run_end(-1)}), render_frames(r.frames));
    EXPECT_TRUE(r.requests_seen.empty());
    expect_run_end(r, -1); /* exit code 0xFFFFFFFF */
}

/* An elevated run must never act on a cut path, which could name another
 * file: the system calls get the whole path, however long. */
TEST(Arguments, PathOver511BytesIsUsedWhole)
{
    e2e_case c = prepare_case({NEWDEV});
    const std::string name = std::string(500, 'n') + ".inf";
    const std::string inf_path = narrow(c.package) + "\\" + name;
    ASSERT_GT(inf_path.size(), 511u);
    ASSERT_LT(narrow(c.package).size(), 260u) << "Wine starts no process in a longer folder";
    session_options o = case_options(c, widen(name), "", SAMPLE_HWID, "");
    /* an update error that goes on to staging, which then misses the file */
    o.env.push_back(failing_update(c, 0xE000020B));
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    const std::string missing = "The system can not find the file or path specified (" + inf_path + ").";
    EXPECT_EQ(join({{log_line("got parameter " + name)}, answered_requests("", SAMPLE_HWID, ""),
                    before_installing(), driver_update(SAMPLE_HWID),
                    {log_line("Device was not detected (Copying driver files for next time device is plugged in).")},
                    staging(), {log_line(missing)}, installed_run_end(-5)}),
              render_frames(r.frames));
    expect_run_end(r, -5);
    EXPECT_EQ(update_record(SAMPLE_HWID, inf_path), read_text_file(c.record)) << "the update gets the whole path";
}

TEST(Arguments, NameOutsideTheAnsiCodePageArrivesAsUtf8AndIsStaged)
{
    e2e_case c = prepare_case({NEWDEV});
    /* Greek, CJK and a character beyond the BMP: none of them in code page 1252 */
    const std::string name = "\xCE\xB4\xCE\xB5\xCE\xAF\xCE\xB3\xCE\xBC\xCE\xB1-\xE6\xA0\xB7\xE6\x9C\xAC-\xF0\x9F\x98\x80.inf";
    /* its own content: an INF identical to one already staged is not copied again */
    write_text_file(c.package + L"\\" + widen(name),
                    read_text_file(c.package + L"\\tavrin_sample.inf") + "; the sample under another name\r\n");
    const std::string staged = staged_inf(name);
    DeleteFileW(widen(staged).c_str());
    session_options o = case_options(c, widen(name), "", SAMPLE_HWID, "");
    o.env.push_back(failing_update(c, 0xE000020B));
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ(join({{log_line("got parameter " + name)}, answered_requests("", SAMPLE_HWID, ""), before_installing(),
                    driver_update(SAMPLE_HWID),
                    {log_line("Device was not detected (Copying driver files for next time device is plugged in).")},
                    staging(), {log_line("copied inf to " + staged)}, after_installed(""), installed_run_end(0)}),
              render_frames(r.frames));
    expect_run_end(r, 0);
    EXPECT_EQ(update_record(SAMPLE_HWID, narrow(c.package) + "\\" + name), read_text_file(c.record));
    EXPECT_TRUE(file_exists(widen(staged)));
}

} // namespace
