/* The real exe started by a real parent over the real pipe: whole runs. */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace tavrin;
// The same alias as in run_streams.h, which this file does not include. The streams below are
// spelled out literally instead of being built from the shared helpers, so a change in the
// installer's texts has to be made here as well as there.
typedef std::vector<std::string> lines;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";

// The INF's full path in UTF-8, the form in which it is compared with the record file. The
// installer is given just the file name, so finding this path in the record shows that it was
// resolved to the package folder.
std::string package_inf(const e2e_case& c)
{
    return narrow(c.package) + "\\tavrin_sample.inf";
}

// The reader's first line in a run that finds a setup log; it names the log that was opened, here
// the case's own.
std::string using_setup_log(const e2e_case& c)
{
    return "MSG_LOG using syslog '" + narrow(c.setup_log) + "'";
}

/* When the frame rendered as line arrived, or -1. */
double frame_time(const session_result& r, const std::string& line)
{
    // Relies on render_frames giving one line per frame in the same order, so that index i means
    // the same frame in both lists. If a line occurs more than once, the time of its first arrival
    // is returned.
    const lines rendered = render_frames(r.frames);
    for (size_t i = 0; i < rendered.size(); i++)
        if (rendered[i] == line)
            return r.frames[i].time_ms;
    return -1;
}

// Tells the reader thread's lines from main's by how they begin. "MSG_LOG Unable to create syslog
// reader thread" is main's: it contains the reader's words, but not at the start. The capital in
// "Could not" matters too, as main's "could not init DLLs" must not match.
bool from_reader(const std::string& line)
{
    static const char* const reader_lines[] = {"MSG_SYSLOG ", "MSG_LOG using syslog '",
                                               "MSG_LOG syslog reader thread", "MSG_LOG Could not"};
    for (const char* start : reader_lines)
        if (line.compare(0, strlen(start), start) == 0)
            return true;
    return false;
}

// Without a pipe there is nobody to send frames to, so the message is looked for in the console
// output and the failure in the exit code.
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
    // -12 as an unsigned 32-bit exit code: 0x100000000 - 12 = 0xFFFFFFF4.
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
                  LOCK_LINE,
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
                  "MSG_LOG restore point creation setting left as it is: this run did not change it",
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
                  LOCK_LINE,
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
                  "MSG_LOG restore point creation setting left as it is: this run did not change it",
                  "MSG_LOG syslog reader thread terminating",
              }),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_TRUE(file_exists(widen(staged)));
    EXPECT_EQ("", read_text_file(c.record)) << "no driver update without a hardware id";
}

// A missing function in a system library has to end the run before anything else happens. The
// expected stream therefore has no parameter line, no request, no reader line and no policy line,
// just the reason, the summary and the exit sequence.
TEST(Run, StartUpBindingFailureEndsAfterItsLine)
{
    const struct {
        const char* what;
        standin library; /* lacks a function the run needs */
        // The newline at the end belongs to the message as sent; the comparison is exact and fails
        // without it.
        const char* line;
    } cases[] = {
        {"cfgmgr32 without re-enumeration", CFGMGR32_INCOMPLETE,
         "MSG_LOG Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32\n"},
        {"newdev without the driver update", NEWDEV_INCOMPLETE,
         "MSG_LOG Unable to locate UpdateDriverForPlugAndPlayDevicesW() in Newdev\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        e2e_case c = prepare_case({k.library});
        session_options o = case_options(c, L"tavrin_sample.inf");
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_EQ((lines{
                      k.line,
                      "MSG_LOG could not init DLLs",
                      "MSG_WORK_DONE",
                      "MSG_RESULT -11",
                  }),
                  render_frames(r.frames));
        // The cast turns -11 into 0xFFFFFFF5, the form in which a process exit code is read back.
        EXPECT_EQ((DWORD)-11, r.exit_code);
        EXPECT_GE(r.close_ms - result_time(r), 990.0);
    }
}

/* 150 CJK characters need 450 bytes of UTF-8: with the case's folder the
 * path is over 512 bytes, yet under the 260 characters Wine can start a
 * process in. The driver update gets the whole path. */
TEST(Run, PackageFolderOfManyCjkCharactersGivesTheWholeInfPath)
{
    e2e_case c = prepare_case({NEWDEV});
    // Split over two nested folders because the file systems under Wine commonly limit one name to
    // 255 bytes: 75 characters take 225 bytes, while 150 in a single name would take 450.
    const std::wstring package = c.dir + L"\\" + std::wstring(75, L'\u6837') + L"\\" + std::wstring(75, L'\u672C');
    // The outer folder comes first, since CreateDirectoryW makes just the last part of a path and
    // fails when its parent is missing.
    ASSERT_TRUE(CreateDirectoryW(package.substr(0, package.find_last_of(L'\\')).c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(package.c_str(), NULL));
    for (const wchar_t* file : {L"\\tavrin_sample.inf", L"\\tavrin_sample.cat"})
        ASSERT_TRUE(CopyFileW((c.package + file).c_str(), (package + file).c_str(), FALSE));
    const std::string inf = narrow(package) + "\\tavrin_sample.inf";
    // Guards the premise of the test: if the path were 512 bytes or shorter, the run could pass
    // without having tried a long one. The next check keeps the folder within the length a process
    // can be started in, counted in UTF-16 units rather than bytes.
    ASSERT_GT(inf.size(), 512u);
    ASSERT_LT(package.size(), 260u);

    session_options o = case_options(c, L"tavrin_sample.inf", "", HWID);
    // The INF is passed as a bare file name, so the folder the installer is started in decides
    // which copy it finds. Without this line it would not be the one in the long folder.
    o.work_dir = package;
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_EQ("UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + std::string(HWID) + " inf=" + inf +
                  " flags=1 reboot=null\n",
              read_text_file(c.record));
}

TEST(Run, SetupLogLinesArriveWhileTheDriverInstalls)
{
    for (bool message_mode : {false, true}) {
        SCOPED_TRACE(message_mode ? "message pipe" : "byte pipe");
        e2e_case c = prepare_case({NEWDEV});
        /* The log ends inside a line when the run starts: only its new part is sent. */
        write_text_file(c.setup_log, ">>>  [Device Install (Hardware initiated) - USB\\VID_1209&PID_0001\\SN42]\r\n"
                                     ">>>  Section start 2024/05/01 12:00:00.000\r\n"
                                     "     ndv: INF path: ");
        session_options o = case_options(c, L"tavrin_sample.inf", "", HWID);
        o.message_mode = message_mode;
        /* The update returns once the parent has the last of its lines. */
        event_for_standin last_line_seen("last-line-seen");
        o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record +
                        L";append=C:\\pkg\\tavrin_sample.inf"
                        L"|     ndv: Flags: 0x00000001"
                        L"|     inf: Datei 'C:\\Treiber\\Stra\u00dfe \u00e9t\u00e9.inf'"
                        L"|<<<  Section end 2024/05/01 12:00:01.000"
                        L"|<<<  [Exit status: SUCCESS]"
                        L";wait_for=" + widen(last_line_seen.name));
        o.on_frame = [&](const frame& f) {
            if (f.type == FRAME_SYSLOG && f.text == "<<<  [Exit status: SUCCESS]")
                SetEvent(last_line_seen.handle);
        };
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_EQ((lines{
                      "MSG_LOG got parameter tavrin_sample.inf",
                      "REQ_DEVICE_ID",
                      "MSG_LOG got device_id: ''",
                      "REQ_HARDWARE_ID",
                      "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'",
                      "REQ_USER_SID",
                      "MSG_LOG got user_sid: ''",
                      LOCK_LINE,
                      using_setup_log(c),
                      "MSG_LOG syslog reader thread started",
                      "MSG_LOG CoCreateInstance failed; hr = 80040154",
                      "MSG_BUSY_BEGIN",
                      "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...",
                      "MSG_SYSLOG C:\\pkg\\tavrin_sample.inf",
                      "MSG_SYSLOG      ndv: Flags: 0x00000001",
                      "MSG_SYSLOG      inf: Datei 'C:\\Treiber\\Stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9.inf'",
                      "MSG_SYSLOG <<<  Section end 2024/05/01 12:00:01.000",
                      "MSG_SYSLOG <<<  [Exit status: SUCCESS]",
                      "MSG_BUSY_END",
                      "MSG_LOG driver update completed",
                      "MSG_LOG re-enumerating driver node <root>...",
                      "MSG_LOG failed to locate device_id <root>: 13\n",
                      "MSG_WORK_DONE",
                      "MSG_RESULT 0",
                      "MSG_LOG restore point creation setting left as it is: this run did not change it",
                      "MSG_LOG syslog reader thread terminating",
                  }),
                  render_frames(r.frames));
        EXPECT_EQ(0u, r.exit_code);
    }
}

TEST(Run, WithoutAnySetupLogTheRunGoesOnWithoutForwarding)
{
    e2e_case c = prepare_case({NEWDEV});
    ASSERT_TRUE(DeleteFileW(c.setup_log.c_str()));
    session_options o = case_options(c, L"tavrin_sample.inf", "", HWID);
    /* The log that appears during the install is never followed. */
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";append=too late;sleep=700");
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
    EXPECT_EQ((lines{
                  "MSG_LOG got parameter tavrin_sample.inf",
                  "REQ_DEVICE_ID",
                  "MSG_LOG got device_id: ''",
                  "REQ_HARDWARE_ID",
                  "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'",
                  "REQ_USER_SID",
                  "MSG_LOG got user_sid: ''",
                  LOCK_LINE,
                  "MSG_LOG Could not open any syslog",
                  "MSG_LOG syslog reader thread terminating",
                  "MSG_LOG Unable to create syslog reader thread",
                  "MSG_LOG CoCreateInstance failed; hr = 80040154",
                  "MSG_BUSY_BEGIN",
                  "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...",
                  "MSG_BUSY_END",
                  "MSG_LOG driver update completed",
                  "MSG_LOG re-enumerating driver node <root>...",
                  "MSG_LOG failed to locate device_id <root>: 13\n",
                  "MSG_WORK_DONE",
                  "MSG_RESULT 0",
                  "MSG_LOG restore point creation setting left as it is: this run did not change it",
              }),
              render_frames(r.frames));
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_EQ("too late\r\n", read_text_file(c.setup_log));
}

TEST(Run, ReaderLateToStartEndsAtItsFirstLookAtTheStop)
{
    e2e_case c = prepare_case({NEWDEV});
    session_options o = case_options(c, L"tavrin_sample.inf", "", HWID);
    /* The reader thread gets to run only once main has stopped waiting for
     * it (2000 ms) and said so; a line appended a second into the install
     * would be forwarded by a reader that had not been stopped. */
    event_for_standin main_gave_up("main-gave-up");
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";attach_wait_for=" + widen(main_gave_up.name) +
                    L";sleep=1500;append_after=1000;append=not for a stopped reader");
    o.on_frame = [&](const frame& f) {
        if (f.type == FRAME_LOG && f.text == "Unable to create syslog reader thread")
            SetEvent(main_gave_up.handle);
    };
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;

    /* The two threads' lines, each in its own order. */
    lines main_lines, reader_lines;
    for (const std::string& line : render_frames(r.frames))
        (from_reader(line) ? reader_lines : main_lines).push_back(line);
    EXPECT_EQ((lines{
                  "MSG_LOG got parameter tavrin_sample.inf",
                  "REQ_DEVICE_ID",
                  "MSG_LOG got device_id: ''",
                  "REQ_HARDWARE_ID",
                  "MSG_LOG got hardware_id: 'USB\\VID_1209&PID_0001'",
                  "REQ_USER_SID",
                  "MSG_LOG got user_sid: ''",
                  LOCK_LINE,
                  "MSG_LOG Unable to create syslog reader thread",
                  "MSG_LOG CoCreateInstance failed; hr = 80040154",
                  "MSG_BUSY_BEGIN",
                  "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...",
                  "MSG_BUSY_END",
                  "MSG_LOG driver update completed",
                  "MSG_LOG re-enumerating driver node <root>...",
                  "MSG_LOG failed to locate device_id <root>: 13\n",
                  "MSG_WORK_DONE",
                  "MSG_RESULT 0",
                  "MSG_LOG restore point creation setting left as it is: this run did not change it",
              }),
              main_lines);
    EXPECT_EQ((lines{
                  using_setup_log(c),
                  "MSG_LOG syslog reader thread started",
                  "MSG_LOG syslog reader thread terminating",
              }),
              reader_lines);
    EXPECT_LT(frame_time(r, "MSG_LOG Unable to create syslog reader thread"), frame_time(r, using_setup_log(c)));
    EXPECT_EQ(0u, r.exit_code);
}

} // namespace
