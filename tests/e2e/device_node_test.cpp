/*
 * The device-node work of whole runs, with stand-ins for what Wine's own
 * Configuration Manager and SetupAPI never do: a node that is found, a
 * staging that fails as "device not detected", removed devices and a
 * property write that fails. All stand-ins record into one file, so the
 * record shows the calls in the order the run made them.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

using namespace tavrin;
typedef std::vector<std::string> lines;

namespace {

const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";
const char* const HWID = "USB\\VID_1209&PID_0001";
// A failed update and a failed staging both log this same line, so it is expected twice in a run
// that has a hardware id and once in a run without one.
const std::string NOT_DETECTED = "MSG_LOG Device was not detected (Copying driver files for next time device is plugged in).";

/* A stand-in's environment entry: its record file plus the given keys. */
std::wstring script(const e2e_case& c, const char* variable, const std::string& keys)
{
    return widen(std::string(variable) + "=record=" + narrow(c.record) + (keys.empty() ? "" : ";" + keys));
}

/* Wine has no group policy object: its line comes after the requests and
 * again after the result. */
const char* const POLICY_UNAVAILABLE = "MSG_LOG CoCreateInstance failed; hr = 80040154";
const char* const POLICY_NOT_CHANGED =
    "MSG_LOG restore point creation setting left as it is: this run did not change it";

/* The frames up to the restore-point policy's line. */
lines requests(const std::string& device_id, const std::string& hardware_id)
{
    lines frames = {"MSG_LOG got parameter tavrin_sample.inf",
                    "REQ_DEVICE_ID",
                    "MSG_LOG got device_id: '" + device_id + "'",
                    "REQ_HARDWARE_ID",
                    "MSG_LOG got hardware_id: '" + hardware_id + "'",
                    "REQ_USER_SID",
                    "MSG_LOG got user_sid: 'S-1-5-21-1-2-3-1001'",
                    LOCK_LINE};
    for (const std::string& line : reader_start_lines())
        frames.push_back(line);
    frames.push_back(POLICY_UNAVAILABLE);
    return frames;
}

// Joins expected lines in reading order. The left operand is a copy, so shared pieces such as
// staging_failed stay unchanged. A bare braced list cannot be an operand, which is why the tests
// write lines{...} in their sums.
lines operator+(lines a, const lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The hardware id is fixed to HWID, so this line fits only cases that answer with HWID. Cases with
// an empty hardware id expect no update call at all.
std::string update_call(const e2e_case& c)
{
    return "UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + std::string(HWID) + " inf=" +
           narrow(c.package) + "\\tavrin_sample.inf flags=1 reboot=null";
}

std::string copy_call(const e2e_case& c)
{
    return "SetupCopyOEMInfW source=" + narrow(c.package) + "\\tavrin_sample.inf media=null type=1 style=0 size=512";
}

lines record_lines(const e2e_case& c)
{
    lines out;
    std::string text = read_text_file(c.record);
    // The step to end + 1 skips the line feed, so a final one adds no empty line: "a\n" gives just
    // "a". A last line without a line feed is still kept: in "a\nb", at becomes 2, end becomes 3
    // and "b" is added.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

// A given hardware id leads to an update, an empty one to staging, and both must then locate and
// re-enumerate a node. The second case has the re-enumeration refused with 0x1E, which the log
// shows as hexadecimal 1E and the record as decimal 30. The refusal is logged, yet the result
// stays 0.
TEST(DeviceNodeRun, SuccessIsFollowedByReenumerationWithInstallationRetried)
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The staged copy is expected below the Windows folder that the system reports, not below the
    // case's own WINDIR, which reaches the installer only as an environment variable.
    const std::string staged = narrow(windows) + "\\inf\\tavrin_sample.inf";
    struct Case {
        const char* what;
        std::string device_id;
        std::string hardware_id;
        std::string cfgmgr32;
        lines after_requests;
        lines calls; /* after the update, if there is one */
    } cases[] = {
        {"update, node found and re-enumerated",
         DEVICE_ID,
         HWID,
         "devinst=4242",
         {"MSG_BUSY_BEGIN", "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...", "MSG_BUSY_END",
          "MSG_LOG driver update completed", "MSG_LOG re-enumerating driver node USB\\VID_1209&PID_0001\\SN42...",
          "MSG_LOG re-enumeration succeeded..."},
         {"CM_Locate_DevNodeA id=USB\\VID_1209&PID_0001\\SN42 flags=0 -> 0",
          "CM_Reenumerate_DevNode devinst=4242 flags=2 -> 0"}},
        {"staging, the root passed as null, re-enumeration refused",
         "",
         "",
         "reenumerate=0x1E",
         {"MSG_BUSY_BEGIN", "MSG_LOG Copying inf file (for the next time device is plugged) - please wait...",
          "MSG_BUSY_BEGIN", "MSG_BUSY_END", "MSG_LOG copied inf to " + staged,
          "MSG_LOG re-enumerating driver node <root>...", "MSG_LOG failed to re-enumerate device node: CR code 1E"},
         {"CM_Locate_DevNodeA id=(null) flags=0 -> 0", "CM_Reenumerate_DevNode devinst=1 flags=2 -> 30"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        e2e_case c = prepare_case({NEWDEV, CFGMGR32});
        session_options o = case_options(c, L"tavrin_sample.inf", k.device_id, k.hardware_id, "S-1-5-21-1-2-3-1001");
        o.env.push_back(script(c, "TAVRIN_CFGMGR32", k.cfgmgr32));
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_EQ((requests(k.device_id, k.hardware_id) + k.after_requests + lines{"MSG_WORK_DONE", "MSG_RESULT 0", POLICY_NOT_CHANGED, READER_END_LINE}),
                  render_frames(r.frames));
        EXPECT_EQ(0u, r.exit_code);
        // The update call, if there is one, must precede the node calls. The whole list is
        // compared, so an extra or repeated call fails the test as well.
        EXPECT_EQ(((k.hardware_id.empty() ? lines{} : lines{update_call(c)}) + k.calls), record_lines(c));
    }
}

// A staging that fails with 0xE000020B counts as success and starts a walk over the listed
// devices, while 0xE0000304 ends the run with -18. In the walk, a removed device whose first
// hardware id matches gets 0x20 added to its flags: P1 goes from 0x0 to 0x20, P2 from 0x4 to 0x24,
// and P3 is written again with the 0x20 it already has. P2's write is refused, so the log counts 2
// devices, not 3.
TEST(DeviceNodeRun, StagingNotDetectedFlagsRemovedDevicesAndSucceeds)
{
    const std::string serial = std::string(HWID) + "\\";
    // Only the frames common to both ways into staging. Without a hardware id one more
    // MSG_BUSY_BEGIN precedes them, which those cases add themselves; after a failed update they
    // follow directly.
    const lines staging_failed = {
        "MSG_LOG Copying inf file (for the next time device is plugged) - please wait...", "MSG_BUSY_BEGIN",
        "MSG_BUSY_END"};
    const lines update_failed = {"MSG_BUSY_BEGIN", "MSG_LOG Installing driver for USB\\VID_1209&PID_0001 - please wait...",
                                 "MSG_BUSY_END", NOT_DETECTED};
    // The table also fixes how the list is released: an empty list must still be destroyed, but
    // one that could not be opened must not be. The last row scripts a device although no walk is
    // expected, so that a walk made by mistake would leave calls in the record.
    struct Case {
        const char* what;
        std::string hardware_id;
        std::string setupapi;
        lines after_requests;
        int result;
        lines calls; /* after the staging */
    } cases[] = {
        {"three removed, one refusing the write; one attached, one listing the id second",
         HWID,
         "copy_error=0xE000020B;dev0=" + serial + "P1|" + HWID + "|0x0;dev1=" + serial + "P2|" + HWID +
             "|0x4|refuse;dev2=" + serial + "P3|" + HWID + "|0x20;dev3=" + serial + "A1|" + HWID +
             "|0x0;dev4=" + serial + "S1|USB\\VID_1209&PID_00FF," + HWID + "|0x0",
         update_failed + staging_failed +
             lines{NOT_DETECTED, "MSG_LOG could not write SPDRP_CONFIGFLAGS for phantom device USB\\VID_1209&PID_0001",
                   "MSG_LOG flagged 2 removed devices for reinstallation"},
         0,
         {"SetupDiGetClassDevsA class=null enumerator=USB parent=null flags=4",
          "CM_Get_DevNode_Status device=" + serial + "P1 flags=0 -> 13",
          "SetupDiSetDeviceRegistryPropertyA device=" + serial + "P1 property=10 value=0x20 size=4",
          "CM_Get_DevNode_Status device=" + serial + "P2 flags=0 -> 13",
          "SetupDiSetDeviceRegistryPropertyA device=" + serial + "P2 property=10 value=0x24 size=4 -> refused",
          "CM_Get_DevNode_Status device=" + serial + "P3 flags=0 -> 13",
          "SetupDiSetDeviceRegistryPropertyA device=" + serial + "P3 property=10 value=0x20 size=4",
          "CM_Get_DevNode_Status device=" + serial + "A1 flags=0 -> 0", "SetupDiDestroyDeviceInfoList"}},
        {"no hardware id and an empty list: nothing to say, the list released",
         "",
         "copy_error=0xE000020B",
         lines{"MSG_BUSY_BEGIN"} + staging_failed + lines{NOT_DETECTED},
         0,
         {"SetupDiGetClassDevsA class=null enumerator=USB parent=null flags=4", "SetupDiDestroyDeviceInfoList"}},
        {"no list at all",
         "",
         "copy_error=0xE000020B;list_error=0xD",
         lines{"MSG_BUSY_BEGIN"} + staging_failed + lines{NOT_DETECTED},
         0,
         {"SetupDiGetClassDevsA class=null enumerator=USB parent=null flags=4"}},
        {"a staging failure that counts: no walk",
         "",
         "copy_error=0xE0000304;dev0=" + serial + "P1|" + HWID + "|0x0",
         lines{"MSG_BUSY_BEGIN"} + staging_failed + lines{"MSG_LOG Unable to locate the CAT file"},
         -18,
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        e2e_case c = prepare_case({NEWDEV, CFGMGR32, SETUPAPI});
        session_options o = case_options(c, L"tavrin_sample.inf", DEVICE_ID, k.hardware_id, "S-1-5-21-1-2-3-1001");
        o.env.push_back(script(c, "TAVRIN_NEWDEV", "result=0;error=0xE000020B"));
        // A1 is left out, so its status is 0 and nothing is written for it. S1 is listed as
        // removed on purpose: the lack of any status call for it then shows that it was passed
        // over for its ids, not for being attached.
        o.env.push_back(script(c, "TAVRIN_CFGMGR32", "removed=" + serial + "P1," + serial + "P2," + serial +
                                                         "P3," + serial + "S1"));
        o.env.push_back(script(c, "TAVRIN_SETUPAPI", k.setupapi));
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        EXPECT_EQ((requests(DEVICE_ID, k.hardware_id) + k.after_requests +
                   lines{"MSG_WORK_DONE", "MSG_RESULT " + std::to_string(k.result), POLICY_NOT_CHANGED, READER_END_LINE}),
                  render_frames(r.frames));
        // The exit code is unsigned, so the result is converted before comparing: -18 becomes
        // 4294967278.
        EXPECT_EQ((DWORD)k.result, r.exit_code);
        // Every row expects the copy call, because staging is tried both without a hardware id and
        // after the failed update.
        EXPECT_EQ(((k.hardware_id.empty() ? lines{} : lines{update_call(c)}) + lines{copy_call(c)} + k.calls),
                  record_lines(c));
    }
}

} // namespace
