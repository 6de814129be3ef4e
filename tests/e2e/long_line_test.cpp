/*
 * Setup-log lines of any length with the real exe over the real pipe: the
 * stand-in newdev writes lines around the installer's bound and one of
 * 100 MB while the driver installs. Every line up to the bound arrives
 * whole, a longer one as its first part with the cut mark, the short line
 * after each arrives whole, and so does the run's result.
 */
#include "../stand-ins/generated_lines.h"
#include "e2e_support.h"
#include "installation.h"

#include <tavrin/protocol.h>

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

TEST(LongSetupLogLine, LinesUpToTheBoundWholeLongerOnesCutAndTheResultArrives)
{
    const unsigned long long lengths[] = {TAVRIN_SYSLOG_LINE_MAX - 1, TAVRIN_SYSLOG_LINE_MAX,
                                          TAVRIN_SYSLOG_LINE_MAX + 1, 100000000ull};
    e2e_case c = prepare_case({NEWDEV});
    install_options o = sample_install_options(c, 60000);
    std::vector<std::string> setup_lines;
    o.callbacks.on_setup_log = [&](const std::string& text) { setup_lines.push_back(text); };
    std::wstring script = L"record=" + c.record + L";long_lines=";
    std::vector<std::string> expected;
    for (unsigned long long n : lengths) {
        script += std::to_wstring(n) + (n == lengths[3] ? L"" : L"|");
        const unsigned long long kept = n > TAVRIN_SYSLOG_LINE_MAX ? TAVRIN_SYSLOG_LINE_MAX : n;
        std::string line((size_t)kept, '\0');
        for (unsigned long long k = 0; k < kept; k++)
            line[(size_t)k] = long_line_byte(n, k);
        if (kept < n)
            line += TAVRIN_SYSLOG_CUT_MARK;
        expected.push_back(line);
        expected.push_back("after " + std::to_string(n));
    }

    install_outcome outcome;
    bool ok;
    {
        scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", script);
        ok = run_installation(o, &outcome);
    }
    DeleteFileW(c.setup_log.c_str()); /* 100 MB */

    ASSERT_TRUE(ok) << outcome.error;
    EXPECT_EQ(0, outcome.result_code);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(0u, outcome.exit_code);
    ASSERT_EQ(expected.size(), setup_lines.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(testing::Message() << "setup-log line " << i + 1 << ", of " << lengths[i / 2] << " bytes and the one after it");
        EXPECT_EQ(expected[i].size(), setup_lines[i].size());
        EXPECT_TRUE(expected[i] == setup_lines[i]) << "the text differs";
    }
}

} // namespace
