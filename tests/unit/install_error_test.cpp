/* Install failure translation: the sentences and result code per error,
 * and the system texts behind unknown codes, read back from a real pipe. */
#include "core/install_error.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs tables of error codes through translate_install_error and windows_error_text and compares
// the outcome with values written out by hand. In the first two tests a code goes into the
// translator, its lines come out as log frames on the pipe, and read_waiting takes them off again,
// which leaves the pipe empty for the next row. The last test checks a returned string and so
// needs no pipe. Code 0 makes the outcome depend on the thread's last error, so that is set right
// before the call.
const char* const INF_PATH = "C:\\packages\\tavrin\\tavrin_sample.inf";

// Builds the bytes expected on the pipe: each text between two zero bytes, frames back to back.
// {"ab", "c"} gives 7 bytes: 0 a b 0 0 c 0. The zeros are made with a counted string, because the
// literal "\0" would convert to an empty one.
std::string log_frames(const std::vector<std::string>& texts)
{
    std::string bytes;
    for (const std::string& t : texts)
        bytes += std::string(1, '\0') + t + std::string(1, '\0');
    return bytes;
}

/* Wine's English texts (the tests run with its messages in English),
 * written out rather than asked of the system as the code does. */
const std::string ACCESS_DENIED = "Access denied.";
const std::string NOT_SUPPORTED = "Request not supported.";
const std::string INVALID_HANDLE = "Invalid handle.";
const std::string SUCCESS = "Success.";
// The %1 is an insert for which no value is given, so it has to come through as these two
// characters.
const std::string BAD_EXE = "Bad EXE format for %1.";

class InstallError : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no row is tried without a pipe;
    // TearDown still runs.
    void SetUp() override { ASSERT_TRUE(open_test_pipe(&pipe_)); }
    void TearDown() override { close_test_pipe(&pipe_); }
    test_pipe pipe_;
};

TEST_F(InstallError, EveryKnownCodeHasItsSentencesAndResult)
{
    const std::string missing = "The system can not find the file or path specified (" + std::string(INF_PATH) + ").";
    const std::string syntax = "The syntax of the INF file is invalid.";
    const std::string untrusted = "This version of Windows is refusing to trust the installed certificate.";
    const std::string update_off = "The \"Windows Update\" service is disabled. Please enable that service.";
    const std::string section = "A section of the INF file has a problem.";
    const std::string signature = "Invalid CAT file signature or operation cancelled by user.";
    // Codes that share a sentence are separate rows, so each one is looked up on its own. The
    // table stops at exact codes: 0x800F0217 and 0x800F0219 are here, while 0x800F0218 between
    // them is a row of the next test and must come out as unhandled.
    struct Case {
        DWORD code;
        // One entry per log frame, in the order sent. 0xE000022F is the row with three, so a
        // sentence sent as one long line would fail there.
        std::vector<std::string> lines;
        // Plain numbers, so a constant changed in the header shows up as a failure. -99 is also
        // the value of RC_UNHANDLED, so for rows such as 1058 only the logged line tells a known
        // code from an unknown one.
        int result;
    } cases[] = {
        {2, {missing}, -5},
        {3, {missing}, -5},
        {110, {missing}, -5},
        {5, {"This process needs to be run with administrative privileges."}, -15},
        {13, {syntax}, -17},
        {0x800F0233, {syntax}, -17},
        {0xE0000003, {syntax}, -17},
        {0xE0000100, {syntax}, -17},
        {87, {"Invalid path or hardware ID (" + std::string(INF_PATH) + ")."}, -2},
        {183, {"This driver already exists."}, -13},
        {259, {"A more recent driver was found (force option required)."}, -13},
        {265, {untrusted}, -12},
        {0xE0000243, {untrusted}, -12},
        {1058, {update_off}, -99},
        {0x8024002E, {update_off}, -99},
        {1459, {"The driver installation requires an interactive window."}, -99},
        {1460, {"The driver installation timed out"}, -7},
        {3010, {"The driver was installed successfully, but a reboot is required."}, 0},
        {0x00240006, {"This driver is already installed."}, 0},
        {0x800F0217, {section}, -17},
        {0x800F0219, {section}, -17},
        {0xE0000217, {section}, -17},
        {0xE0000203, {"The driver is not compatible with this version of Windows."}, -12},
        {0xE000020B, {"Device was not detected (Copying driver files for next time device is plugged in)."}, 0},
        {0xE000022F,
         {"Your system policy has been modified from Windows defaults, and",
          "is set to reject unsigned drivers. You must revert the driver",
          "installation policy to default if you want to install this driver."},
         -19},
        {0xE0000234, {"A driver component being installed does not match this platform's architecture."}, -12},
        {0xE0000235, {"Attempted to use a 32 bit installer on a 64 bit machine."}, -16},
        {0xE000023F, {signature}, -14},
        {0xE0000247, {signature}, -14},
        {0xE0000246, {"Another system installer is running. Please wait for that installer to complete."}, -9},
        {0xE000024B, {"Unable to locate the file hashes in the CAT file."}, -5},
        {0xE0000304, {"Unable to locate the CAT file"}, -18},
    };
    for (const Case& c : cases) {
        // The checks in the loop share their source lines, so a failure needs this to name its
        // row.
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
        // The call comes before the read, since it is what fills the pipe. Both checks are EXPECT:
        // after a wrong result the frames are still read and cannot leak into the next row.
        EXPECT_EQ(c.result, translate_install_error(c.code, INF_PATH));
        EXPECT_EQ(log_frames(c.lines), read_waiting(pipe_));
    }
}

TEST_F(InstallError, OtherCodesGiveTheirNumbersAndTheSystemText)
{
    // The first line gives the code in hex and as a signed number, the second as an unsigned one:
    // 0x80070032 appears as -2147024846 and then as 2147942450. For code 0 the two differ: the
    // first line keeps 0, the second shows the last error, 5.
    struct Case {
        DWORD code;
        DWORD last_error; /* set before the call: what code 0 stands for */
        std::vector<std::string> lines;
    } cases[] = {
        {50, 0, {"Unhandled error 0x32 (50)", "[50] " + NOT_SUPPORTED}},
        {0x800F0218, 0,
         {"Unhandled error 0x800F0218 (-2146500072)", "Windows error code 2148467224 (FormatMessage error code 317)"}},
        {0x80070032, 0, {"Unhandled error 0x80070032 (-2147024846)", "[2147942450] " + NOT_SUPPORTED}},
        {0, 5, {"Unhandled error 0x0 (0)", "[5] " + ACCESS_DENIED}},
        /* the system text is an argument, never a format */
        {193, 0, {"Unhandled error 0xC1 (193)", "[193] " + BAD_EXE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
        // Kept next to the call, because system calls made in between could replace the thread's
        // last error.
        SetLastError(c.last_error);
        EXPECT_EQ(RC_UNHANDLED, translate_install_error(c.code, INF_PATH));
        EXPECT_EQ(log_frames(c.lines), read_waiting(pipe_));
    }
}

// The text carries the number asked for, even where another one is looked up: 0x00240006 is shown
// as 2359302 but gets the text of error 6. SetupAPI codes without a text show the converted number
// instead: 0xE0000203 and 0xE1230203 both become 0x800F0203, which is 2148467203.
TEST(WindowsErrorText, LooksUpTheSystemFormOfTheCode)
{
    const std::string no_text = " (FormatMessage error code 317)";
    struct Case {
        DWORD code;
        DWORD last_error;
        std::string text;
    } cases[] = {
        /* Windows error codes: their HRESULT, only the low 16 bits kept */
        {5, 0, "[5] " + ACCESS_DENIED},
        {0x00240006, 0, "[2359302] " + INVALID_HANDLE},
        {0x1FFF0005, 0, "[536805381] " + ACCESS_DENIED},
        /* 0: the thread's last error, shown as that code */
        {0, 5, "[5] " + ACCESS_DENIED},
        {0, 0, "[0] " + SUCCESS},
        /* SetupAPI codes: 0x800F with the low 16 bits (no system text here) */
        {0xE0000203, 0, "Windows error code 2148467203" + no_text},
        {0xE1230203, 0, "Windows error code 2148467203" + no_text},
        /* one or two of the top three bits: looked up unchanged */
        {0x800F0233, 0, "Windows error code 2148467251" + no_text},
        {0x8024002E, 0, "Windows error code 2149842990" + no_text},
        {0x20000005, 0, "Windows error code 536870917" + no_text},
        {0x80070005, 0, "[2147942405] " + ACCESS_DENIED},
        /* inserts stay as they are */
        {193, 0, "[193] " + BAD_EXE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
        SetLastError(c.last_error);
        // Called once and kept, so that all checks see the same text; with code 0 a second call
        // would look up whatever the last error is by then.
        const std::string got = windows_error_text(c.code);
        EXPECT_EQ(c.text, got);
        // At most 255 bytes, whichever form the text takes.
        EXPECT_LT(got.size(), 256u);
        // Fatal, because back() on an empty string is undefined.
        ASSERT_FALSE(got.empty());
        // FormatMessage ends system messages with CR LF; neither may be left at the end.
        EXPECT_NE('\n', got.back());
        EXPECT_NE('\r', got.back());
        EXPECT_EQ(got[0] == '[', got.find("Windows error code") == std::string::npos)
            << "the prefix is there exactly when the text was found";
    }
}

} // namespace
