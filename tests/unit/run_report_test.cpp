/*
 * The run report against the installer's own code: every failure the
 * installer translates is read back from a real pipe and must be known to
 * the report, as a note when it does not count and as the explanation
 * when it ends the run; every format the installer's sources give
 * send_log must be in the report's table. Then the lines whose meaning
 * depends on their place, the library's verdict over the frames, the exit
 * code table as README and docs show it, and the command's last boundary.
 */
#include "core/install_error.h"
#include "exit_status.h"
#include "frame_decoder.h"
#include "run_report.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace tavrin;

namespace {

// Serves only as the path argument of translate_install_error; the tests create no file there.
const char* const INF_PATH = "C:\\packages\\tavrin\\tavrin_sample.inf";

// Decodes one complete buffer with a decoder of its own, so no partial frame carries over from an
// earlier call and the bytes must begin at a frame boundary. The decode is checked with EXPECT,
// not ASSERT, because the fatal form needs a function returning void; after a failed decode the
// caller still gets the frames found so far.
std::vector<frame> frames_of(const std::string& bytes)
{
    frame_decoder decoder;
    std::vector<frame> frames;
    EXPECT_EQ(DECODE_OK, decode_frames(&decoder, (const uint8_t*)bytes.data(), bytes.size(), &frames));
    return frames;
}

// Builds a log frame directly, without encoding it for a pipe, so the tests that use it exercise
// the report alone.
frame log_frame(const std::string& text)
{
    frame f;
    f.type = FRAME_LOG;
    f.text = text;
    return f;
}

// The result is narrowed to a signed byte, so it must lie in -128 to 127: -99 survives, while 200
// would arrive as -56. Frames that carry no result, such as FRAME_WORK_DONE, leave it at 0.
frame code_frame(uint8_t type, int result = 0)
{
    frame f;
    f.type = type;
    f.result = (int8_t)result;
    return f;
}

// Gives each test an open pipe before its body runs, since the lines of translate_install_error
// are read back from it. When opening fails, the ASSERT in SetUp keeps the body from running, but
// googletest still calls TearDown, so close_test_pipe also gets a pipe that did not open.
class RunReportOfFailures : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_test_pipe(&pipe_)); }
    void TearDown() override { close_test_pipe(&pipe_); }
    test_pipe pipe_;
};

TEST_F(RunReportOfFailures, EveryTranslatedFailureIsKnown)
{
    /* every code the installer has a sentence for, and two it has none for */
    const DWORD codes[] = {2,          3,          110,        5,          13,         0x800F0233, 0xE0000003,
                           0xE0000100, 87,         183,        259,        265,        0xE0000243, 1058,
                           0x8024002E, 1459,       1460,       3010,       0x00240006, 0x800F0217, 0x800F0219,
                           0xE0000217, 0xE0000203, 0xE000020B, 0xE000022F, 0xE0000234, 0xE0000235, 0xE000023F,
                           0xE0000247, 0xE0000246, 0xE000024B, 0xE0000304, 50,         0x800F0218};
    for (DWORD code : codes) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
        // A result of 0 means the installer does not count this code as a failure. That one value
        // selects everything expected below: the role of the lines, the list they land in and the
        // outcome.
        const int result = translate_install_error(code, INF_PATH);
        // A new report for each code, so that notes and explanations of the previous one cannot
        // satisfy or spoil the comparison.
        run_report report;
        std::vector<std::string> lines;
        // Reading empties the pipe of what this code caused, so the next round begins with its own
        // lines. All frames read here are expected to be log lines of the one role, so a frame of
        // another kind would fail the check.
        for (const frame& f : frames_of(read_waiting(pipe_))) {
            line_verdict v = report_frame(&report, f);
            EXPECT_EQ(result == 0 ? LINE_NOTE : LINE_EXPLANATION, v.role) << f.text;
            lines.push_back(f.text);
        }
        // Without this the test could pass on silence: with no lines sent, the loop above checks
        // nothing and two empty lists compare equal.
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines, result == 0 ? report.notes : report.explanation);
        // The result frame comes after the lines, as at the end of a run. With 0 the outcome is
        // plain OUTCOME_SUCCEEDED, not staged or installed, because no line here told of either.
        report_frame(&report, code_frame(FRAME_RESULT, result));
        EXPECT_EQ(result == 0 ? OUTCOME_SUCCEEDED : OUTCOME_FAILED, report.outcome);
    }
}

/* A file the build copies beside the test, under folder. */
std::string file_beside(const std::string& folder, const std::string& name)
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string dir = self;
    // The folder is taken from the program's own path, so the working directory does not matter.
    // The cut keeps the last backslash: C:\\out\\t.exe gives C:\\out\\, to which folder, a
    // backslash and name are added.
    std::ifstream in(dir.substr(0, dir.find_last_of('\\') + 1) + folder + "\\" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* The C string literal at text[*at] and those right after it (C joins
 * them), unescaped; *at is left past them. */
std::string literal_at(const std::string& text, size_t* at)
{
    std::string value;
    size_t i = *at;
    // One round for each literal. For "c: " followed by a line break and "%s", the first round
    // appends c: and a space, the skip below lands on the next quote, and the second round
    // completes c: %s.
    while (i < text.size() && text[i] == '"') {
        for (i++; i < text.size() && text[i] != '"'; i++) {
            if (text[i] != '\\') {
                value.push_back(text[i]);
                continue;
            }
            // Stepping over the backslash here keeps an escaped quote from ending the literal. If
            // the backslash is the last character of the text, the index equals size(), where
            // std::string yields a null character, and the loops then end.
            const char escaped = text[++i];
            value.push_back(escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped);
        }
        // The first i++ passes the closing quote; the rest skips blanks and line ends, so that the
        // outer loop can see whether another literal follows.
        for (i++; i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r'); i++) {
        }
    }
    *at = i;
    return value;
}

// Tells whether a match begins inside a longer identifier. Plain ASCII ranges keep the answer
// independent of the locale.
bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Every log format in an installer source: a literal given to send_log
 * as its format, or one kept in a failure variable that a send_log("%s")
 * sends. A bare "%s" passes on a text that is formatted elsewhere. */
std::vector<std::string> log_formats(const std::string& source)
{
    std::vector<std::string> formats;
    // The source is searched once for each lead, so the result holds the send_log formats first
    // and the failure texts after them, whatever their order in the source. Repeated formats are
    // kept.
    for (const char* lead : {"send_log(", "failure = "}) {
        const std::string key = lead;
        for (size_t at = source.find(key); at != std::string::npos; at = source.find(key, at + 1)) {
            // Without this check my_send_log( would match from its fourth character on. A member
            // access such as x->failure still counts, because '>' is not a name character.
            if (at > 0 && is_name_char(source[at - 1]))
                continue;
            size_t next = at + key.size();
            // The literal may stand on the line after the opening parenthesis or the equals sign.
            while (next < source.size() && (source[next] == ' ' || source[next] == '\n'))
                next++;
            if (next >= source.size() || source[next] != '"')
                continue; /* a declaration, or a format from a table */
            // literal_at moves next, not at, so the search goes on one character after the start
            // of this match.
            const std::string format = literal_at(source, &next);
            if (format != "%s")
                formats.push_back(format);
        }
    }
    return formats;
}

TEST(RunReport, EveryFormatTheInstallerSendsIsKnown)
{
    const std::string list = file_beside("installer-sources", "files.txt");
    ASSERT_FALSE(list.empty()) << "the build copies the installer's sources beside the test";
    size_t formats = 0;
    std::istringstream names(list);
    // The list holds one file name to a line; blank lines are passed over. The trace names the
    // source in any failure below.
    for (std::string name; std::getline(names, name);) {
        if (name.empty())
            continue;
        SCOPED_TRACE(name);
        const std::string source = file_beside("installer-sources", name);
        // An unreadable source would yield no formats and pass unnoticed, so it ends the test. A
        // format without a row is only an EXPECT, so one run lists all that lack one.
        ASSERT_FALSE(source.empty());
        for (const std::string& format : log_formats(source)) {
            // Counts places, not different formats: a text sent from two places adds two.
            formats++;
            EXPECT_TRUE(knows_format(format)) << "the command's table has no row for \"" << format << "\"";
        }
    }
    // Requires at least 41 places, so that a change in how the sources write their calls cannot
    // leave the scan empty and the test still passing.
    EXPECT_LT(40u, formats) << "the installer's formats were found";
    /* the scan itself: joined literals, escapes, and what is no format */
    EXPECT_EQ((std::vector<std::string>{"a \"b\"\n", "c: %s"}),
              log_formats("send_log(\"a \\\"b\\\"\\n\");\n x->failure = \"c: \"\n  \"%s\";\n"
                          "void send_log(const char* f);\nsend_log(line, p);\nsend_log(\"%s\", t);\n"
                          "my_send_log(\"x\");"));
    // The counterpart of the checks above: a knows_format that accepted everything would pass them
    // all.
    EXPECT_FALSE(knows_format("a format the installer never had"));
    EXPECT_TRUE(knows_format("failed to locate device_id %s: %x\n")) << "a line end at its end does not count";
}

TEST(RunReport, LinesAreToldByTextAndPlace)
{
    struct Case {
        const char* what;
        std::vector<frame> frames;
        std::vector<line_role> roles; /* of the MSG_LOG frames */
        run_outcome outcome;
        std::string published_name, hardware_id;
        std::vector<std::string> explanation, warnings;
    } cases[] = {
        {"a staging under its published name",
         {log_frame("Copying inf file (for the next time device is plugged) - please wait..."),
          log_frame("copied inf to C:\\Windows\\INF\\oem5.inf"), code_frame(FRAME_WORK_DONE), code_frame(FRAME_RESULT)},
         {LINE_DETAIL, LINE_DETAIL},
         OUTCOME_STAGED, "oem5.inf", "", {}, {}},
        {"an update, re-enumeration refused",
         {log_frame("Installing driver for USB\\VID_1 - please wait..."), log_frame("driver update completed"),
          log_frame("re-enumerating driver node USB\\VID_1\\7..."),
          log_frame("failed to re-enumerate device node: CR code 1E"), code_frame(FRAME_RESULT)},
         {LINE_DETAIL, LINE_DETAIL, LINE_DETAIL, LINE_WARNING},
         OUTCOME_INSTALLED, "", "USB\\VID_1", {},
         {"Windows was not asked to look at the device again; unplug it and plug it back in if it does not use the "
          "new driver (failed to re-enumerate device node: CR code 1E)"}},
        {"the policy not switched off, then not put back: one warning",
         {log_frame("OpenLocalMachineGPO failed - error 80004005"), code_frame(FRAME_RESULT),
          log_frame("OpenLocalMachineGPO failed - error 80004005")},
         {LINE_WARNING, LINE_DETAIL},
         OUTCOME_SUCCEEDED, "", "", {},
         {"system restore points were not switched off for the installation (OpenLocalMachineGPO failed - error "
          "80004005)"}},
        {"the policy switched off, then not put back",
         {log_frame("successfully disabled the system restore point creation setting"), code_frame(FRAME_RESULT),
          log_frame("Save failed - error 80070005")},
         {LINE_DETAIL, LINE_WARNING},
         OUTCOME_SUCCEEDED, "", "", {},
         {"the restore-point setting may not have been put back (Save failed - error 80070005)"}},
        {"restore points an earlier run left switched off",
         {log_frame("put back the restore point creation setting that an earlier run left switched off"),
          log_frame("could not put back the restore point creation setting that an earlier run left switched off: "
                    "this run tries again at its end"),
          code_frame(FRAME_RESULT)},
         {LINE_NOTE, LINE_WARNING},
         OUTCOME_SUCCEEDED, "", "", {},
         {"system restore points, which an earlier run left switched off, are not back on yet (could not put back the "
          "restore point creation setting that an earlier run left switched off: this run tries again at its end)"}},
        {"another installer waited for, then one that was killed taken over",
         {log_frame("waiting for another tavrin-installer to finish (at most 300 s)"),
          log_frame("taking over from a tavrin-installer that ended without finishing"), code_frame(FRAME_RESULT)},
         {LINE_NOTE, LINE_NOTE},
         OUTCOME_SUCCEEDED, "", "", {}, {}},
        {"the lock against a second installer not to be had",
         {log_frame("could not open the lock against a second tavrin-installer - error 5"),
          log_frame("Another system installer is running. Please wait for that installer to complete."),
          code_frame(FRAME_RESULT, -9)},
         {LINE_EXPLANATION, LINE_EXPLANATION},
         OUTCOME_FAILED, "", "",
         {"could not open the lock against a second tavrin-installer - error 5",
          "Another system installer is running. Please wait for that installer to complete."},
         {}},
        {"the lock's name held by something that is not an installer",
         {log_frame("using the one-installer lock Global\\tavrin-installer: no private namespace for it "
                    "(AddSIDToBoundaryDescriptor, error 127)"),
          log_frame("could not open the lock against a second tavrin-installer - error 6"),
          log_frame("the lock's name is held by a process that is not a tavrin-installer"),
          code_frame(FRAME_RESULT, -9)},
         {LINE_DETAIL, LINE_EXPLANATION, LINE_EXPLANATION},
         OUTCOME_FAILED, "", "",
         {"could not open the lock against a second tavrin-installer - error 6",
          "the lock's name is held by a process that is not a tavrin-installer"},
         {}},
        {"a reader line between the two lines of an unhandled error",
         {log_frame("Unhandled error 0x32 (50)"), log_frame("failed to read syslog"),
          log_frame("[50] The request is not supported."), code_frame(FRAME_RESULT, -99)},
         {LINE_EXPLANATION, LINE_WARNING, LINE_EXPLANATION},
         OUTCOME_FAILED, "", "",
         {"Unhandled error 0x32 (50)", "[50] The request is not supported."},
         {"the installer stopped following the setup log (failed to read syslog)"}},
        {"numbers of every width",
         {log_frame("syslog shrank from 4294967296 to 12 bytes, following it again from its start"),
          log_frame("could not watch the syslog's folder (4294967295), polling it"),
          log_frame("syslog reader thread did not end within 8000 ms"),
          log_frame("syslog drain stopped at its bound (5000 ms, 8 MiB): 18446744073709551615 bytes of the log not "
                    "forwarded"),
          log_frame("flagged -1 removed devices for reinstallation"),
          log_frame("failed to locate device_id X: 1g"), code_frame(FRAME_RESULT)},
         {LINE_DETAIL, LINE_DETAIL, LINE_WARNING, LINE_WARNING, LINE_NOTE, LINE_UNKNOWN},
         OUTCOME_SUCCEEDED, "", "", {},
         {"the installer stopped following the setup log (syslog reader thread did not end within 8000 ms)",
          "the installer stopped following the setup log (syslog drain stopped at its bound (5000 ms, 8 MiB): "
          "18446744073709551615 bytes of the log not forwarded)"}},
        {"an unhandled error without a reason: Windows' text for 0 is not one",
         {log_frame("Unhandled error 0x0 (0)"), log_frame("[0] Success."), code_frame(FRAME_RESULT, -99)},
         {LINE_EXPLANATION, LINE_EXPLANATION},
         OUTCOME_FAILED, "", "",
         {"Unhandled error 0x0 (0)", "Windows gave no reason for the failure (its last error was 0)"}, {}},
        {"a line end and control characters",
         {log_frame("Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32\n"), log_frame("could not init DLLs"),
          log_frame("a\x01line\tof its own"), code_frame(FRAME_RESULT, -11)},
         {LINE_EXPLANATION, LINE_EXPLANATION, LINE_UNKNOWN},
         OUTCOME_FAILED, "", "",
         {"Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32", "could not init DLLs"}, {}},
        {"a hardware id the log line could not hold: the answer stays",
         {log_frame("Installing driver for " + std::string(233, 'h')), log_frame("driver update completed"),
          code_frame(FRAME_RESULT)},
         {LINE_UNKNOWN, LINE_DETAIL},
         OUTCOME_INSTALLED, "", "ANSWERED", {}, {}},
        {"requests answered with texts that look like patterns",
         {log_frame("got device_id: 'a: 'b''"), log_frame("got hardware_id: ''"), log_frame("failed to read user_sid"),
          code_frame(FRAME_RESULT)},
         {LINE_DETAIL, LINE_DETAIL, LINE_WARNING},
         OUTCOME_SUCCEEDED, "", "ANSWERED", {},
         {"the installer did not get one of its answers (failed to read user_sid)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_report report;
        report.hardware_id = "ANSWERED";
        std::vector<line_role> roles;
        std::vector<std::string> warnings;
        for (const frame& f : c.frames) {
            line_verdict v = report_frame(&report, f);
            if (f.type == FRAME_LOG)
                roles.push_back(v.role);
            if (v.role == LINE_WARNING)
                warnings.push_back(v.warning);
        }
        EXPECT_EQ(c.roles, roles);
        EXPECT_EQ(c.outcome, report.outcome);
        EXPECT_EQ(c.published_name, report.published_name);
        if (!c.hardware_id.empty()) {
            EXPECT_EQ(c.hardware_id, report.hardware_id);
        }
        EXPECT_EQ(c.explanation, report.explanation);
        EXPECT_EQ(c.warnings, warnings);
    }
}

// Each case feeds the frames first and then settles the report with what the library returned.
// Both staging and restart end in a result frame of 0, so a case that expects anything but success
// shows the library's answer winning.
TEST(RunReport, TheLibrarysVerdictDecidesOverTheFrames)
{
    const frame staging[] = {log_frame("Copying inf file (for the next time device is plugged) - please wait..."),
                             log_frame("copied inf to C:\\Windows\\INF\\oem5.inf"), code_frame(FRAME_RESULT)};
    // The reboot line precedes the staging line on purpose: the outcome ends as OUTCOME_STAGED, so
    // the need to restart has to survive in a field of its own, and the closing line tells of
    // both.
    const frame restart[] = {log_frame("Installing driver for USB\\VID_1 - please wait..."),
                             log_frame("The driver was installed successfully, but a reboot is required."),
                             log_frame("copied inf to C:\\Windows\\INF\\oem5.inf"), code_frame(FRAME_RESULT)};
    struct Case {
        const char* what;
        std::vector<frame> frames;
        // False stands for a run whose library call gave no result. The outcome must then be
        // OUTCOME_NONE and no restart may be claimed, even though the frames held a result of 0
        // and, in one case, the reboot line.
        bool have_result;
        int result_code;
        run_outcome outcome;
        bool restart_needed;
        std::string closing; /* for a run with a result */
    } cases[] = {
        {"a staging with its result", {std::begin(staging), std::end(staging)}, true, 0, OUTCOME_STAGED, false,
         "staged as oem5.inf in the driver store; Windows installs it when the device is plugged in"},
        {"a staging whose stream broke after the result", {std::begin(staging), std::end(staging)}, false, 0,
         OUTCOME_NONE, false, ""},
        {"the library's result over the frames'", {std::begin(staging), std::end(staging)}, true, -5,
         OUTCOME_FAILED, false,
         "failed: RC_FILE_MISSING (-5), a file or path of the package, or the file hashes in its catalog, cannot be "
         "found"},
        {"a reboot required, then staged", {std::begin(restart), std::end(restart)}, true, 0, OUTCOME_STAGED, true,
         "Windows must restart to finish installing the driver for USB\\VID_1; the INF is staged as oem5.inf in "
         "the driver store"},
        {"a reboot required, then no result", {std::begin(restart), std::end(restart)}, false, 0, OUTCOME_NONE,
         false, ""},
        {"a positive result", {code_frame(FRAME_RESULT, 5)}, true, 5, OUTCOME_FAILED, false,
         "failed with result 5, which is not a result code of this installer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_report report;
        for (const frame& f : c.frames)
            report_frame(&report, f);
        // Has to come after the last frame, because it overrides what the frames established: with
        // a frame result of 0 and a library result of -5, the report ends as OUTCOME_FAILED with
        // -5.
        settle_report(&report, c.have_result, c.result_code);
        EXPECT_EQ(c.outcome, report.outcome);
        EXPECT_EQ(c.have_result, report.have_result);
        EXPECT_EQ(c.restart_needed, report.restart_needed);
        // Without a result there is no code to compare, and the case's closing text stays empty
        // and unused.
        if (c.have_result) {
            EXPECT_EQ(c.result_code, report.result);
            EXPECT_EQ(c.closing, closing_line(report));
        }
    }
}

// Fills the report by hand, so the wording is tested apart from the frames. One report serves all
// three checks, so fields not set again keep their earlier values.
TEST(RunReport, ClosingLines)
{
    run_report report;
    report.outcome = OUTCOME_FAILED;
    report.result = -5;
    EXPECT_EQ("failed: RC_FILE_MISSING (-5), a file or path of the package, or the file hashes in its catalog, "
              "cannot be found",
              closing_line(report));
    // A negative number without a name, between ones that have one, must be given as a bare
    // number, not under a neighbour's name.
    report.result = -4;
    EXPECT_EQ("failed with result -4, which is not a result code of this installer", closing_line(report));
    report.outcome = OUTCOME_STAGED;
    report.result = 0;
    report.published_name = "oem5.inf";
    EXPECT_EQ("staged as oem5.inf in the driver store; Windows installs it when the device is plugged in",
              closing_line(report));
}

/* A document the build copies beside the test: README.md, protocol.md. */
std::string document(const char* name)
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string dir = self;
    std::ifstream in(dir.substr(0, dir.find_last_of('\\') + 1) + "docs\\" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ExitCodes, ReadmeAndDocsShowTheTableOfTheCode)
{
    /* rows of the --help table: "  CODE   meaning", continued by indented lines */
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream table(exit_code_table());
    for (std::string line; std::getline(table, line);) {
        // Nine leading blanks mark a continuation, joined to its row with a single space because
        // the documents hold the meaning on one line. The table must open with a real row, since
        // back() needs one to exist.
        if (line.compare(0, 9, std::string(9, ' ')) == 0) {
            rows.back().second += " " + line.substr(9);
        } else {
            // The code starts at column 2 and runs to the next blank; the meaning starts at column
            // 9. In "  CODE   meaning" the blank is found at 6, which gives the 4 characters CODE
            // and then meaning. A line shorter than 9 characters would make substr throw.
            size_t end = line.find(' ', 2);
            rows.push_back({line.substr(2, end - 2), line.substr(9)});
        }
    }
    // Fixes the number of codes, so a row added to the table has to be added here as well as in
    // both documents.
    ASSERT_EQ(8u, rows.size());
    for (const char* name : {"README.md", "protocol.md"}) {
        SCOPED_TRACE(name);
        const std::string text = document(name);
        ASSERT_FALSE(text.empty());
        // Looks for the whole Markdown row with single blanks around the bars, so padding a column
        // in a document for looks makes this fail.
        for (const auto& row : rows)
            EXPECT_NE(std::string::npos, text.find("| " + row.first + " | " + row.second + " |"))
                << "| " + row.first + " | " + row.second + " |";
    }
    // The checked values follow two ranges: a negative result r gives 100 - r, so -5 becomes 105
    // and -128 becomes 228; a positive one gives 300 + r, so 1 becomes 301 and 127 becomes 427.
    // They do not overlap, and neither contains 0, 1 or 3010.
    EXPECT_EQ(0, exit_code_for_result(0));
    EXPECT_EQ(105, exit_code_for_result(-5));
    EXPECT_EQ(199, exit_code_for_result(-99));
    EXPECT_EQ(228, exit_code_for_result(-128)) << "every negative result code fits the low byte a shell sees";
    EXPECT_EQ(305, exit_code_for_result(5)) << "a positive result has a range of its own";
    EXPECT_EQ(301, exit_code_for_result(1));
    EXPECT_EQ(427, exit_code_for_result(127));
    EXPECT_EQ(3010, exit_code_for_result(0, true)) << "success, Windows must restart";
    EXPECT_EQ(105, exit_code_for_result(-5, true)) << "a failure stays a failure";
    // Success has two codes, 0 and 3010, so a caller that compares with 0 alone would take a
    // needed restart for a failure.
    EXPECT_TRUE(exit_code_is_success(0));
    EXPECT_TRUE(exit_code_is_success(3010));
    EXPECT_FALSE(exit_code_is_success(1));
    EXPECT_FALSE(exit_code_is_success(305));
}

// Global because tell is a plain function that receives nothing but the line. It must be cleared
// before each case.
std::string g_told;

// The bar closes each line, so the expected text also fixes the number of calls: a message told in
// two pieces would show two bars.
void tell(const char* line)
{
    g_told += line;
    g_told += "|";
}

TEST(ExitCodes, AnExceptionLeavingARunExitsOneWithOneLine)
{
    struct Case {
        const char* what;
        // A lambda that does nothing but throw is deduced to return void and would not convert to
        // this type, so those cases spell out -> int.
        std::function<int()> body;
        int exit_code;
        std::string told;
    } cases[] = {
        {"no exception", [] { return 105; }, 105, ""},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, 1, "internal error: out of memory|"},
        {"a standard exception of two lines", []() -> int { throw std::runtime_error("broken\r\nhere"); }, 1,
         "internal error: broken  here|"},
        {"something else", []() -> int { throw 42; }, 1, "internal error: an exception of an unknown kind|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_told.clear();
        // A body that returns keeps its own code, here 105, and nothing is told. In the two-line
        // exception the carriage return and the newline each become a blank, which explains the
        // two blanks in the expected text and keeps the message on one line.
        EXPECT_EQ(c.exit_code, exit_code_of_run(c.body, tell));
        EXPECT_EQ(c.told, g_told);
    }
}

} // namespace
