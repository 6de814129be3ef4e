/*
 * Expected frame streams, as the lines of render_frames, built from the
 * stretches that many runs share. Each test still states its whole stream
 * exactly; a stretch that changes for every run changes here once.
 */
#ifndef TAVRIN_TESTS_E2E_RUN_STREAMS_H
#define TAVRIN_TESTS_E2E_RUN_STREAMS_H

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

typedef std::vector<std::string> lines;

const char* const SAMPLE_HWID = "USB\\VID_1209&PID_0001";

/* One MSG_LOG line as the parent sees it: cut to the 254 bytes a log text holds. */
inline std::string log_line(const std::string& text)
{
    return "MSG_LOG " + text.substr(0, 254);
}

inline lines join(std::initializer_list<lines> parts)
{
    lines all;
    for (const lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/* The three requests, each answered with its text ("" for no value). */
inline lines answered_requests(const std::string& device_id, const std::string& hardware_id,
                               const std::string& user_sid)
{
    return {"REQ_DEVICE_ID",   log_line("got device_id: '" + device_id + "'"),
            "REQ_HARDWARE_ID", log_line("got hardware_id: '" + hardware_id + "'"),
            "REQ_USER_SID",    log_line("got user_sid: '" + user_sid + "'")};
}

/* Wine has no local group policy object: switching restore points off
 * fails with this line, and the run goes on; putting them back then
 * changes nothing, and says so. */
const char* const NO_POLICY_OBJECT = "CoCreateInstance failed; hr = 80040154";
const char* const POLICY_NOT_CHANGED = "restore point creation setting left as it is: this run did not change it";

/* The line for a request not sent because the one named after failed so
 * that the answers may be out of step. */
inline std::string not_requesting(const std::string& name, const std::string& after, bool timed_out)
{
    return log_line("not requesting " + name + ": the " + after +
                    (timed_out ? " request timed out, and a late answer could be taken for this one"
                               : " answer was refused, and what is left of it could be taken for this one"));
}

/* Lines between the last request and the first MSG_BUSY_BEGIN: the
 * lock's line, the setup-log reader starts, then the policy's line. */
inline lines before_installing()
{
    return join({{LOCK_LINE}, reader_start_lines(), {log_line(NO_POLICY_OBJECT)}});
}

/* Lines after a successful update or staging, before the exit sequence:
 * the re-enumeration of device_id, which Wine's CM_Locate_DevNodeA refuses
 * with CR_FAILURE (0x13). */
inline lines after_installed(const std::string& device_id)
{
    const std::string shown = device_id.empty() ? "<root>" : device_id;
    return {log_line("re-enumerating driver node " + shown + "..."),
            log_line("failed to locate device_id " + shown + ": 13\n")};
}

/* The exit sequence of a run that got as far as installing, up to the
 * reader's last line. */
inline lines installed_run_end(int result)
{
    return {"MSG_WORK_DONE", "MSG_RESULT " + std::to_string(result), log_line(POLICY_NOT_CHANGED), READER_END_LINE};
}

/* The exit sequence of a run that ended before installing. */
inline lines early_run_end(int result)
{
    return {"MSG_WORK_DONE", "MSG_RESULT " + std::to_string(result)};
}

/* The update of the driver for hardware_id, up to its MSG_BUSY_END. */
inline lines driver_update(const std::string& hardware_id)
{
    return {"MSG_BUSY_BEGIN", log_line("Installing driver for " + hardware_id + " - please wait..."),
            "MSG_BUSY_END"};
}

/* The staging of the INF, up to its MSG_BUSY_END. */
inline lines staging()
{
    return {log_line("Copying inf file (for the next time device is plugged) - please wait..."), "MSG_BUSY_BEGIN",
            "MSG_BUSY_END"};
}

/* Where Wine puts the staged copy of an INF: its own name in the system's
 * inf folder (Windows would name it oemN.inf). UTF-8. */
inline std::string staged_inf(const std::string& name)
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return narrow(windows) + "\\inf\\" + name;
}

/* The end every connected run shares: its result as the full 32-bit exit
 * code, and the pause between MSG_RESULT and the closing of the pipe. */
inline void expect_run_end(const tavrin::session_result& r, int result)
{
    EXPECT_EQ((DWORD)result, r.exit_code) << "exit code";
    EXPECT_GE(r.close_ms - result_time(r), 990.0) << "pause before the pipe closes";
}

/* The stand-in newdev's script for an update that fails with error. */
inline std::wstring failing_update(const e2e_case& c, DWORD error)
{
    wchar_t script[64];
    swprintf(script, 64, L"result=0;error=0x%lX;", (unsigned long)error);
    return L"TAVRIN_NEWDEV=" + std::wstring(script) + L"record=" + c.record;
}

/* What the stand-in newdev records for one update call. */
inline std::string update_record(const std::string& hardware_id, const std::string& inf_path)
{
    return "UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + hardware_id + " inf=" + inf_path +
           " flags=1 reboot=null\n";
}

#endif
