/*
 * What the command says about a run, told from the real installer's
 * frames: each row runs the real exe (stand-ins only where Wine cannot fail
 * or succeed the way the row needs) and reads its frames back through the
 * report. No line of a real run may be unknown to the report's table.
 */
#include "run_report.h"
#include "run_streams.h"

#include <gtest/gtest.h>
#include <algorithm>

using namespace tavrin;

namespace {

const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";
const std::string NOT_DETECTED = "Device was not detected (Copying driver files for next time device is plugged in).";
const std::string NO_POLICY = "CoCreateInstance failed; hr = 80040154";

// Gives one NAME=value entry for o.env: keys "result=0;error=2" for TAVRIN_NEWDEV yield
// TAVRIN_NEWDEV=record=<record file>;result=0;error=2. With empty keys the value ends after the
// record file, without a trailing semicolon. The first = separates the variable from its value;
// the later ones belong to the script.
std::wstring script(const e2e_case& c, const char* variable, const std::string& keys)
{
    return widen(std::string(variable) + "=record=" + narrow(c.record) + (keys.empty() ? "" : ";" + keys));
}

// Runs the installer once per row, feeds the frames in order to a fresh report, then compares the
// report and the collected verdicts with the row. The checks tell rows apart by outcome and
// result, not by position, so rows can be added or moved freely.
TEST(RunReport, RealRunsAreToldByTheirFrames)
{
    const std::string serial = std::string(SAMPLE_HWID) + "\\";
    // A placeholder, since the table is built before prepare_case has made the package folder
    // whose path the message contains.
    const std::string inf = "%INF%";
    // The unhandled-error row expects one code in three spellings: 0x800F0218 is 2148467224
    // unsigned and -2146500072 as a signed 32-bit number. In the last row both the update and the
    // copy are scripted to fail with 0xE000020B, hence NOT_DETECTED twice and no staged name; of
    // its two removed devices one refuses the flag, which leaves "flagged 1" and one warning.
    struct Case {
        const char* what;
        std::vector<standin> standins;
        std::string hardware_id;
        std::string newdev, setupapi, cfgmgr32; /* stand-in scripts */
        run_outcome outcome;
        int result;
        // Compared in every row, so a row with any other outcome has to leave it empty.
        std::string published_name; /* for OUTCOME_STAGED */
        lines explanation;          /* %INF% stands for the INF's path */
        lines notes;
        lines warnings; /* those that are not Wine's noise */
    } cases[] = {
        {"driver update", {NEWDEV}, SAMPLE_HWID, "", "", "", OUTCOME_INSTALLED, 0, "", {}, {}, {}},
        {"staging without a hardware id", {NEWDEV}, "", "", "", "", OUTCOME_STAGED, 0, "tavrin_sample.inf", {}, {},
         {}},
        {"staging under an oemN.inf name", {NEWDEV, CFGMGR32, SETUPAPI}, "", "", "", "", OUTCOME_STAGED, 0,
         "oem7.inf", {}, {}, {}},
        {"reboot required, then staged", {NEWDEV}, SAMPLE_HWID, "result=0;error=3010", "", "", OUTCOME_STAGED, 0,
         "tavrin_sample.inf", {}, {"The driver was installed successfully, but a reboot is required."}, {}},
        {"a file missing", {NEWDEV}, SAMPLE_HWID, "result=0;error=2", "", "", OUTCOME_FAILED, -5, "",
         {"The system can not find the file or path specified (" + inf + ")."}, {}, {}},
        {"unsigned drivers refused", {NEWDEV}, SAMPLE_HWID, "result=0;error=0xE000022F", "", "", OUTCOME_FAILED,
         -19, "",
         {"Your system policy has been modified from Windows defaults, and",
          "is set to reject unsigned drivers. You must revert the driver",
          "installation policy to default if you want to install this driver."},
         {}, {}},
        {"an unhandled error", {NEWDEV}, SAMPLE_HWID, "result=0;error=0x800F0218", "", "", OUTCOME_FAILED, -99, "",
         {"Unhandled error 0x800F0218 (-2146500072)", "Windows error code 2148467224 (FormatMessage error code 317)"},
         {}, {}},
        {"start-up binding fails", {CFGMGR32_INCOMPLETE}, SAMPLE_HWID, "", "", "", OUTCOME_FAILED, -11, "",
         {"Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32", "could not init DLLs"}, {}, {}},
        {"device not detected: removed devices flagged, one refusing", {NEWDEV, CFGMGR32, SETUPAPI}, SAMPLE_HWID,
         "result=0;error=0xE000020B",
         "copy_error=0xE000020B;dev0=" + serial + "P1|" + SAMPLE_HWID + "|0x0;dev1=" + serial + "P2|" +
             SAMPLE_HWID + "|0x4|refuse",
         "removed=" + serial + "P1," + serial + "P2", OUTCOME_SUCCEEDED, 0, "", {},
         {NOT_DETECTED, NOT_DETECTED, "flagged 1 removed devices for reinstallation"},
         {"a removed device was not flagged for reinstallation (could not write SPDRP_CONFIGFLAGS for phantom "
          "device USB\\VID_1209&PID_0001)"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case(row.standins);
        session_options o = case_options(c, L"tavrin_sample.inf", DEVICE_ID, row.hardware_id, "S-1-5-21-1-2-3-1001");
        o.env.push_back(script(c, "TAVRIN_NEWDEV", row.newdev));
        o.env.push_back(script(c, "TAVRIN_SETUPAPI", row.setupapi));
        o.env.push_back(script(c, "TAVRIN_CFGMGR32", row.cfgmgr32));
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;

        run_report report;
        lines unknown, noise, warnings;
        for (const frame& f : r.frames) {
            // This call both updates the report and classifies the line, so every frame has to
            // pass through it, in order, even when its verdict is not used below.
            line_verdict v = report_frame(&report, f);
            if (v.role == LINE_UNKNOWN)
                unknown.push_back(f.text);
            // Platform noise is kept apart so that the row's own warnings can be compared exactly.
            if (v.role == LINE_WARNING)
                (v.platform_noise ? noise : warnings).push_back(v.warning);
        }
        const std::string inf_path = narrow(c.package) + "\\tavrin_sample.inf";
        lines explanation;
        // Works on a copy of the line, since the placeholder is replaced in place: "(%INF%)."
        // becomes the package's INF path between the same brackets. Lines without it pass through
        // unchanged.
        for (std::string line : row.explanation) {
            size_t at = line.find(inf);
            if (at != std::string::npos)
                line.replace(at, inf.size(), inf_path);
            explanation.push_back(line);
        }
        EXPECT_EQ(lines(), unknown) << "every text of the installer is in the table";
        EXPECT_EQ(row.outcome, report.outcome);
        EXPECT_TRUE(report.have_result);
        EXPECT_EQ(row.result, report.result);
        if (row.outcome == OUTCOME_INSTALLED) {
            EXPECT_EQ(SAMPLE_HWID, report.hardware_id);
        }
        EXPECT_EQ(row.published_name, report.published_name);
        if (row.outcome == OUTCOME_STAGED) {
            // Compares the tail of the path, the last 8 characters for oem7.inf; the folder in
            // front of it is left unchecked.
            EXPECT_EQ(row.published_name, report.staged_path.substr(report.staged_path.size() - row.published_name.size()));
        }
        EXPECT_EQ(explanation, report.explanation);
        EXPECT_EQ(row.notes, report.notes);
        EXPECT_EQ(row.warnings, warnings);
        /* Wine has no group policy object and a stub for the device node,
         * so every run that got to install shows both, and the policy only
         * once: a setting never changed is not reported as not put back. */
        if (row.result != -11) {
            // An ASSERT rather than an EXPECT, because front() below needs at least one element.
            ASSERT_FALSE(noise.empty());
            EXPECT_EQ("system restore points were not switched off for the installation (" + NO_POLICY + ")",
                      noise.front());
            // Counts repeats of the first entry alone, which leaves room for other noise such as
            // the device node's line.
            EXPECT_EQ(1, std::count(noise.begin(), noise.end(), noise.front()));
        }
    }
}

} // namespace
