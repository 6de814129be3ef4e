/* The real exe started by a real parent over the real pipe: whole runs. */
#include "e2e_support.h"

#include <gtest/gtest.h>

using namespace tavrin;
typedef std::vector<std::string> lines;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";

std::string package_inf(const e2e_case& c)
{
    return narrow(c.package) + "\\tavrin_sample.inf";
}

std::string using_setup_log(const e2e_case& c)
{
    return "MSG_LOG using syslog '" + narrow(c.setup_log) + "'";
}

TEST(Run, WithoutPipeTellsTheConsoleAndEndsWithMinus12)
{
    e2e_case c = prepare_case();
    session_options o = case_options(c, L"tavrin_sample.inf");
    o.create_pipe = false;
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ("This application can not be run from the command line.\r\n"
              "Please use your initial installer application if you want to install the driver.\r\n",
              r.console);
    EXPECT_EQ(0xFFFFFFF4u, r.exit_code);
}

/* Wine has no group policy object: the policy fails both ways, logged,
 * and the run goes on. */
TEST(Run, DriverUpdateSucceeds)
{
    e2e_case c = prepare_case({NEWDEV});
    session_options o = case_options(c, L"tavrin_sample.inf", "USB\\VID_1209&PID_0001\\SN42", HWID, "S-1-5-21-1-2-3-1001");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ((lines{
                  "MSG_LOG got parameter tavrin_sample.inf",
                  "REQ_DEVICE_ID",
                  "MSG_LOG got device_id: 'USB\\VID_1209&PID_0001\\SN42'",
                  "REQ_HARDWARE_ID",
                  "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'",
                  "REQ_USER_SID",
                  "MSG_LOG got user_sid: 'S-1-5-21-1-2-3-1001'",
                  using_setup_log(c),
                  "MSG_LOG syslog reader thread started",
                  "MSG_LOG CoCreateInstance failed; hr = 80040154",
                  "MSG_BUSY_BEGIN",
                  "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...",
                  "MSG_BUSY_END",
                  "MSG_LOG driver update completed",
                  "MSG_LOG re-enumerating driver node USB\\VID_1209&PID_0001\\SN42...",
                  "MSG_LOG failed to locate device_id USB\\VID_1209&PID_0001\\SN42: 13\n",
                  "MSG_WORK_DONE",
                  "MSG_RESULT 0",
                  "MSG_LOG CoCreateInstance failed; hr = 80040154",
                  "MSG_LOG syslog reader thread terminating",
              }),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_GE(r.close_ms - result_time(r), 990.0) << "pause before the pipe closes";
    EXPECT_EQ("UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + std::string(HWID) +
                  " inf=" + package_inf(c) + " flags=1 reboot=null\n",
              read_text_file(c.record));
}

TEST(Run, NullHardwareIdStagesTheInfThroughWine)
{
    e2e_case c = prepare_case({NEWDEV});
    session_options o = case_options(c, L"tavrin_sample.inf");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::string staged = narrow(windows) + "\\inf\\tavrin_sample.inf";
    EXPECT_EQ((lines{
                  "MSG_LOG got parameter tavrin_sample.inf",
                  "REQ_DEVICE_ID",
                  "MSG_LOG got device_id: ''",
                  "REQ_HARDWARE_ID",
                  "MSG_LOG got hardware_id: ''",
                  "REQ_USER_SID",
                  "MSG_LOG got user_sid: ''",
                  using_setup_log(c),
                  "MSG_LOG syslog reader thread started",
                  "MSG_LOG CoCreateInstance failed; hr = 80040154",
                  "MSG_BUSY_BEGIN",
                  "MSG_LOG Copying inf file (for the next time device is plugged) - please wait...",
                  "MSG_BUSY_BEGIN",
                  "MSG_BUSY_END",
                  "MSG_LOG copied inf to " + staged,
                  "MSG_LOG re-enumerating driver node <root>...",
                  "MSG_LOG failed to locate device_id <root>: 13\n",
                  "MSG_WORK_DONE",
                  "MSG_RESULT 0",
                  "MSG_LOG CoCreateInstance failed; hr = 80040154",
                  "MSG_LOG syslog reader thread terminating",
              }),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_TRUE(file_exists(widen(staged)));
    EXPECT_EQ("", read_text_file(c.record)) << "no driver update without a hardware id";
}

TEST(Run, StartUpBindingFailureEndsAfterItsLine)
{
    e2e_case c = prepare_case({CFGMGR32_INCOMPLETE});
    session_options o = case_options(c, L"tavrin_sample.inf");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ((lines{
                  "MSG_LOG Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32\n",
                  "MSG_LOG could not init DLLs",
                  "MSG_WORK_DONE",
                  "MSG_RESULT -11",
              }),
              render_frames(r.frames));
    EXPECT_EQ((DWORD)-11, r.exit_code);
    EXPECT_GE(r.close_ms - result_time(r), 990.0);
}

} // namespace
