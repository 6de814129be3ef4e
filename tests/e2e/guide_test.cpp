/*
 * What docs/protocol.md warns a parent about, shown by the real installer
 * where no other test shows it: the argument is only ever a file name
 * joined to the working folder, and further arguments are ignored.
 */
#include "run_streams.h"

#include <gtest/gtest.h>
#include <algorithm>

using namespace tavrin;

namespace {

std::string fill(std::string text, const std::string& package)
{
    size_t at = text.find("%PKG%");
    return at == std::string::npos ? text : text.replace(at, 5, package);
}

TEST(ProtocolGuide, TheArgumentIsAFileNameAndFurtherOnesAreIgnored)
{
    struct Case {
        const char* what;
        std::wstring tail; /* %PKG% stands for the package folder */
        std::string parameter;
        int result;
    } cases[] = {
        {"an absolute path is joined to the folder all the same", L"\"%PKG%\\tavrin_sample.inf\"",
         "%PKG%\\tavrin_sample.inf", -5},
        {"a second argument is ignored", L"tavrin_sample.inf missing.inf", "tavrin_sample.inf", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        const std::string package = narrow(c.package);
        const std::string parameter = fill(row.parameter, package);
        session_options o = case_options(c, widen(fill(narrow(row.tail), package)));
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error;
        const lines frames = render_frames(r.frames);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(log_line("got parameter " + parameter), frames.front());
        const std::string joined = package + "\\" + parameter;
        const std::string missing = log_line("The system can not find the file or path specified (" + joined + ").");
        EXPECT_EQ(row.result != 0, std::find(frames.begin(), frames.end(), missing) != frames.end()) << joined;
        expect_run_end(r, row.result);
    }
}

} // namespace
