/*
 * The C++ header (tavrin/parent.hpp) as an application meets it: a whole
 * run of the real installer through every callback, owned texts in the
 * outcome, a callback's exception rethrown after the run with the later
 * callbacks left out and the pipe name free again, and the package check
 * alone with its findings whole.
 */
#include "e2e_support.h"

#include <tavrin/parent.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// HWID and DEVICE_ID are both option values and expected replies: the installer's request 3 is
// answered with the hardware ID and request 2 with the device ID, which is the same text with an
// instance part added.
const char* const HWID = "USB\\VID_1209&PID_0001";
const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";

/* Every callback, each adding a line to lines. */
tavrin::parent::callbacks recording(std::vector<std::string>* lines)
{
    // The lambdas hold a copy of the pointer, so the vector must outlive every copy of the
    // callbacks. Texts are copied into strings before they are stored, so a recorded line does not
    // depend on how long the caller keeps its text.
    tavrin::parent::callbacks cb;
    cb.on_log = [lines](std::string_view text) { lines->push_back("log " + std::string(text)); };
    cb.on_setup_log = [lines](std::string_view text) { lines->push_back("setup " + std::string(text)); };
    // The quotes keep an empty reply visible: request 4 without a text is recorded as "request 4
    // ''".
    cb.on_request = [lines](int request, std::string_view reply) {
        lines->push_back("request " + std::to_string(request) + " '" + std::string(reply) + "'");
    };
    cb.on_busy_begin = [lines] { lines->push_back("busy begin"); };
    cb.on_busy_end = [lines] { lines->push_back("busy end"); };
    cb.on_work_done = [lines] { lines->push_back("work done"); };
    cb.on_result = [lines](int code) { lines->push_back("result " + std::to_string(code)); };
    cb.on_starting = [lines](bool runas) { lines->push_back(std::string("starting ") + (runas ? "runas" : "direct")); };
    cb.on_finding = [lines](const tavrin::parent::finding& f) {
        lines->push_back("finding " + tavrin::parent::finding_name(f.severity) + " " + f.rule);
    };
    return cb;
}

// Keeps the order of the lines, so comparing the whole result checks count and sequence at once. A
// line shorter than the prefix simply does not match; compare does not throw for it, since
// position 0 is valid even in an empty string.
std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&prefix](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
    return out;
}

TEST(CppInterface, WholeRunThroughEveryCallback)
{
    e2e_case c = prepare_case({NEWDEV});
    tavrin::parent::options o;
    o.inf_path = narrow(c.package) + "\\tavrin_sample.inf";
    o.installer = narrow(c.exe);
    o.device_id = DEVICE_ID;
    o.hardware_id = HWID;
    // With this setting the start is expected to be direct, which on_starting and elevated_start
    // both have to show below.
    o.elevation = TAVRIN_ELEVATE_NEVER;
    std::vector<std::string> lines;
    tavrin::parent::outcome out;
    {
        // The variables have to be set before install is called, because the run happens inside
        // that call. The block ends their scope before the checks begin.
        scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", L"record=" + c.record);
        out = tavrin::parent::install(o, recording(&lines));
    }
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(TAVRIN_PROBLEM_NONE, out.problem);
    EXPECT_EQ("", out.error);
    EXPECT_EQ("", out.warning);
    EXPECT_EQ(0, out.result_code);
    EXPECT_EQ("RC_SUCCESS", out.result_name);
    EXPECT_EQ("the driver was installed or the INF staged", out.result_meaning);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(0ul, out.exit_code);
    EXPECT_NE(0ul, out.process_id);
    EXPECT_FALSE(out.elevated_start);
    EXPECT_EQ(0u, out.dropped_lines);
    EXPECT_EQ(0, out.check_errors);
    EXPECT_EQ((std::vector<std::string>{"starting direct"}), starting_with(lines, "starting"));
    // The exact comparison also proves that no other request came and that none came twice.
    EXPECT_EQ((std::vector<std::string>{"request 2 '" + std::string(DEVICE_ID) + "'",
                                        "request 3 '" + std::string(HWID) + "'", "request 4 ''"}),
              starting_with(lines, "request"));
    EXPECT_EQ((std::vector<std::string>{"busy begin", "busy end"}), starting_with(lines, "busy"));
    EXPECT_EQ((std::vector<std::string>{"work done"}), starting_with(lines, "work"));
    EXPECT_EQ((std::vector<std::string>{"result 0"}), starting_with(lines, "result"));
    EXPECT_EQ(1u, starting_with(lines, "log driver update completed").size());
    EXPECT_FALSE(starting_with(lines, "finding info").empty()) << "what the package is, before the start";
    // If "starting direct" were missing, find would give the end, whose index is larger than that
    // of any line, and the check would fail. A missing request line is caught by the exact
    // comparison above.
    EXPECT_LT(std::find(lines.begin(), lines.end(), "starting direct") - lines.begin(),
              std::find(lines.begin(), lines.end(), "request 2 '" + std::string(DEVICE_ID) + "'") - lines.begin());
}

/* The first exception a callback throws stops the callbacks of the run,
 * not the run: the installer finishes, the call rethrows, and the next run
 * finds the pipe name free. */
TEST(CppInterface, ACallbacksExceptionIsRethrownAfterTheRun)
{
    // The one prepared case serves all rows, so each run starts after the earlier ones have used
    // the same package and installer.
    e2e_case c = prepare_case({NEWDEV});
    tavrin::parent::options o;
    o.inf_path = narrow(c.package) + "\\tavrin_sample.inf";
    o.installer = narrow(c.exe);
    // No device ID is set here, which is why request 2 is expected with an empty reply in the rows
    // below.
    o.hardware_id = HWID;
    o.elevation = TAVRIN_ELEVATE_NEVER;
    // The rows go from the earliest callback to the latest, so each one expects a longer record
    // than the row before it.
    const struct {
        const char* where;
        std::vector<std::string> seen; /* requests and results before it */
    } rows[] = {
        {"on_starting", {}},
        {"on_request", {"request 2 ''"}},
        {"on_result", {"request 2 ''", "request 3 '" + std::string(HWID) + "'", "request 4 ''", "result 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        std::vector<std::string> lines;
        tavrin::parent::callbacks cb = recording(&lines);
        const std::string where = row.where;
        // Throws only for the callback the row names. The message carries that name, so the check
        // of what() also tells which callback the rethrown exception came from.
        auto thrower = [where](const char* name) {
            if (where == name)
                throw std::runtime_error(std::string("from ") + name);
        };
        // The recording functions are copied out before the members are overwritten; the new
        // lambdas capture these copies and call them.
        const auto on_request = cb.on_request;
        const auto on_result = cb.on_result;
        const auto on_starting = cb.on_starting;
        // The comma operator records the call first and throws afterwards, so the failing call
        // itself is part of the record: the on_request row sees "request 2 ''" and nothing later.
        cb.on_starting = [=](bool runas) { on_starting(runas), thrower("on_starting"); };
        cb.on_request = [=](int r, std::string_view reply) { on_request(r, reply), thrower("on_request"); };
        cb.on_result = [=](int code) { on_result(code), thrower("on_result"); };
        std::string what;
        {
            scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", L"record=" + c.record);
            try {
                tavrin::parent::install(o, cb);
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
        }
        // The text stays empty when install returns normally, so a swallowed exception fails here.
        EXPECT_EQ("from " + where, what);
        // Requests are gathered first and results appended, in the same order as the table; the
        // order between the two kinds is not checked.
        std::vector<std::string> seen = starting_with(lines, "request");
        for (const std::string& l : starting_with(lines, "result"))
            seen.push_back(l);
        EXPECT_EQ(row.seen, seen) << "nothing after the exception";
        // In the first two rows the exception comes before the work is done, so that callback must
        // have been left out. For on_result either outcome is accepted.
        EXPECT_TRUE(starting_with(lines, "work done").empty() || where == "on_result");

        // The second run uses the same options but no callbacks, so nothing can throw, and a pipe
        // name still held by the first run would show as a failed outcome.
        tavrin::parent::outcome again;
        {
            scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", L"record=" + c.record);
            again = tavrin::parent::install(o);
        }
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(0, again.result_code);
    }
}

TEST(CppInterface, CheckAloneGivesEveryFindingWhole)
{
    e2e_case c = prepare_case();
    tavrin::parent::options o;
    o.inf_path = narrow(c.package) + "\\tavrin_sample.inf";
    /* Not in the sample's models: a warning. */
    o.hardware_id = "USB\\VID_FFFF&PID_FFFF";
    // "none" is an accepted value, unlike "ten" further down, which makes the check return -1.
    o.target_windows = "none";
    std::vector<tavrin::parent::finding> findings;
    const auto keep = [&findings](const tavrin::parent::finding& f) { findings.push_back(f); };
    EXPECT_EQ(0, tavrin::parent::check_package(o, keep));
    std::vector<tavrin::parent::finding> warnings;
    std::copy_if(findings.begin(), findings.end(), std::back_inserter(warnings),
                 [](const tavrin::parent::finding& f) { return f.severity == TAVRIN_FINDING_WARNING; });
    ASSERT_EQ(1u, warnings.size());
    EXPECT_FALSE(warnings[0].rule.empty());
    EXPECT_NE(std::string::npos, warnings[0].text.find("USB\\VID_FFFF&PID_FFFF")) << warnings[0].text;
    // The total is kept to show that warnings_are_errors changes the verdict from 0 to 1 but not
    // the number of findings reported.
    const size_t all = findings.size();

    findings.clear();
    o.warnings_are_errors = true;
    EXPECT_EQ(1, tavrin::parent::check_package(o, keep)) << "the warning refuses";
    EXPECT_EQ(all, findings.size());

    int calls = 0;
    const auto throws = [&calls](const tavrin::parent::finding&) {
        calls++;
        throw std::runtime_error("from on_finding");
    };
    // Unlike a failed check, which shows in the return value, the callback's exception leaves
    // check_package itself.
    EXPECT_THROW(tavrin::parent::check_package(o, throws), std::runtime_error);
    EXPECT_EQ(1, calls) << "no finding after the exception";

    o.target_windows = "ten";
    EXPECT_EQ(-1, tavrin::parent::check_package(o, keep)) << "no version";
    EXPECT_FALSE(tavrin::parent::is_windows_version("ten"));
    EXPECT_TRUE(tavrin::parent::is_windows_version("10.0.19045"));
    // The explicit length of 7 takes in the NUL and the ".1" after it. Built from the bare
    // pointer, the view would end after "10.0" and the NUL would never be seen.
    EXPECT_FALSE(tavrin::parent::is_windows_version(std::string_view("10.0\0.1", 7))) << "a NUL inside";

    // The preset text shows that success leaves the reason alone. A find result of 0 means that
    // the SID begins with "S-1-".
    std::string why = "untouched";
    EXPECT_EQ(0u, tavrin::parent::current_user_sid(&why).find("S-1-"));
    EXPECT_EQ("untouched", why);
    EXPECT_EQ("MSG_RESULT", tavrin::parent::message_name(TAVRIN_MSG_RESULT));
    EXPECT_EQ("pipe-taken", tavrin::parent::problem_name(TAVRIN_PROBLEM_PIPE_TAKEN));
    EXPECT_EQ("RC_FILE_MISSING", tavrin::parent::result_name(-5));
    EXPECT_EQ(tavrin_version(), tavrin::parent::version());
}

} // namespace
