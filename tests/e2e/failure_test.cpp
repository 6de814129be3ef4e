/* Failed driver updates end to end: the stand-in newdev fails with each
 * error the installer knows, and Wine stages the INF where the error does
 * not count as a failure. Each error is a test of its own, so that the runs
 * (a second each, most of it the installer's closing pause) spread over the
 * test prefixes and a failure names its error. */
#include "run_streams.h"

#include <gtest/gtest.h>

#include <stdio.h>

using namespace tavrin;

namespace {

// The test itself puts the INF's full path in place of the %s; the text is never used as a printf
// format.
const char* const NO_FILE = "The system can not find the file or path specified (%s).";
const char* const SYNTAX = "The syntax of the INF file is invalid.";

struct InstallErrorCase {
    // It also names the test, so no two rows may share a code: Google Test refuses duplicate
    // parameter names.
    DWORD code;
    std::vector<std::string> explained; /* %s stands for inf_path */
    int result;
};

// The last row is a code without a text of its own, so the installer prints it in three forms:
// 0x800F0218 is 2148467224 unsigned, and less 2^32 it is -2146500072 as a signed 32-bit number.
const InstallErrorCase INSTALL_ERRORS[] = {
    {2, {NO_FILE}, -5},
    {5, {"This process needs to be run with administrative privileges."}, -15},
    {0xE0000100, {SYNTAX}, -17},
    {87, {"Invalid path or hardware ID (%s)."}, -2},
    {183, {"This driver already exists."}, -13},
    {259, {"A more recent driver was found (force option required)."}, -13},
    {0xE0000243, {"This version of Windows is refusing to trust the installed certificate."}, -12},
    {0x8024002E, {"The \"Windows Update\" service is disabled. Please enable that service."}, -99},
    {1459, {"The driver installation requires an interactive window."}, -99},
    {1460, {"The driver installation timed out"}, -7},
    {3010, {"The driver was installed successfully, but a reboot is required."}, 0},
    {0x00240006, {"This driver is already installed."}, 0},
    {0x800F0219, {"A section of the INF file has a problem."}, -17},
    {0xE0000203, {"The driver is not compatible with this version of Windows."}, -12},
    {0xE000020B, {"Device was not detected (Copying driver files for next time device is plugged in)."}, 0},
    {0xE000022F,
     {"Your system policy has been modified from Windows defaults, and",
      "is set to reject unsigned drivers. You must revert the driver",
      "installation policy to default if you want to install this driver."},
     -19},
    {0xE0000234, {"A driver component being installed does not match this platform's architecture."}, -12},
    {0xE0000235, {"Attempted to use a 32 bit installer on a 64 bit machine."}, -16},
    {0xE000023F, {"Invalid CAT file signature or operation cancelled by user."}, -14},
    {0xE0000246, {"Another system installer is running. Please wait for that installer to complete."}, -9},
    {0xE000024B, {"Unable to locate the file hashes in the CAT file."}, -5},
    {0xE0000304, {"Unable to locate the CAT file"}, -18},
    {0x800F0218,
     {"Unhandled error 0x800F0218 (-2146500072)", "Windows error code 2148467224 (FormatMessage error code 317)"},
     -99},
};

class Failure : public testing::TestWithParam<InstallErrorCase> {};

// Builds the complete expected stream of frames from the row and compares it in one go, so a
// missing, extra or misplaced line fails the test as much as a wrong text does.
TEST_P(Failure, InstallErrorGivesItsLinesAndResult)
{
    const InstallErrorCase& c = GetParam();
    const std::string device_id = "USB\\VID_1209&PID_0001\\SN7";
    const std::string user_sid = "S-1-5-21-7-7-7-1001";
    e2e_case dir = prepare_case({NEWDEV});
    session_options o = case_options(dir, L"tavrin_sample.inf", device_id, SAMPLE_HWID, user_sid);
    o.env.push_back(failing_update(dir, c.code));
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;

    const std::string inf_path = narrow(dir.package) + "\\tavrin_sample.inf";
    lines explained;
    for (const std::string& line : c.explained) {
        std::string text = line;
        size_t at = text.find("%s");
        // The 2 is the length of "%s". Lines without the mark, such as SYNTAX, go through
        // unchanged.
        if (at != std::string::npos)
            text.replace(at, 2, inf_path);
        explained.push_back(log_line(text));
    }
    // Codes such as 3010 have the result 0, and the run then goes on to stage the INF; for 5, with
    // the result -15, nothing may stand between the explanation and the end of the run.
    const lines staged = c.result != 0 ? lines()
                                       : join({staging(), {log_line("copied inf to " + staged_inf("tavrin_sample.inf"))},
                                               after_installed(device_id)});
    EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf")},
                    answered_requests(device_id, SAMPLE_HWID, user_sid), before_installing(),
                    driver_update(SAMPLE_HWID), explained, staged, installed_run_end(c.result)}),
              render_frames(r.frames));
    expect_run_end(r, c.result);
    // The update call is recorded although it failed, which shows that the installer passed on the
    // hardware id and the full path of the INF.
    EXPECT_EQ(update_record(SAMPLE_HWID, inf_path), read_text_file(dir.record));
}

// Google Test takes only letters, digits and underscores in a parameter name, hence the bare hex:
// 183 becomes ErrorB7.
std::string error_name(const testing::TestParamInfo<InstallErrorCase>& info)
{
    // Enough for the longest name: 5 letters, 8 hex digits and the NUL make 14.
    char name[16];
    snprintf(name, sizeof name, "Error%lX", (unsigned long)info.param.code);
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryInstallError, Failure, testing::ValuesIn(INSTALL_ERRORS), error_name);

} // namespace
