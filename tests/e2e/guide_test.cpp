/*
 * What docs/protocol.md warns a parent about, shown by the real installer
 * where no other test shows it: the argument is only ever a file name
 * joined to the working folder, and a second one is a mode word, refused
 * when the installer does not know it.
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

/* The first argument is a file name joined to the folder; a second is a
 * mode word, and one the installer does not know is refused before
 * anything runs (it used to be ignored, which would have turned a parent's
 * request for more than an installation into a plain one). */
TEST(ProtocolGuide, TheArgumentIsAFileNameAndASecondOneIsAMode)
{
    struct Case {
        const char* what;
        std::wstring tail; /* %PKG% stands for the package folder */
        std::string parameter;
        int result;
        std::string line; /* a line the run must show */
    } cases[] = {
        {"an absolute path is joined to the folder all the same", L"\"%PKG%\\tavrin_sample.inf\"",
         "%PKG%\\tavrin_sample.inf", -5,
         "The system can not find the file or path specified (%PKG%\\%PKG%\\tavrin_sample.inf)."},
        {"a second argument that is no mode is refused", L"tavrin_sample.inf missing.inf", "tavrin_sample.inf", -22,
         "unknown mode missing.inf after the name: give one of --remove, --remove-keep-devices, --trust-signer, or none to install"},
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
        const std::string shown = log_line(fill(fill(row.line, package), package));
        EXPECT_NE(frames.end(), std::find(frames.begin(), frames.end(), shown)) << shown;
        expect_run_end(r, row.result);
    }
}

} // namespace
