/* Texts from the system in a code page other than 1252: this suite runs
 * under a Russian locale (ANSI code page 1251, Wine's messages in Russian),
 * where ANSI bytes passed on as they are would not be UTF-8. The expected
 * texts are written out, not asked of the system. */
#include "core/install_error.h"
#include "core/startup.h"
#include "syslog/chunk_forwarder.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

class CodePage1251 : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(1251u, GetACP()) << "run under ru_RU.UTF-8 (scripts/setup makes that locale)";
        ASSERT_TRUE(open_test_pipe(&pipe_));
    }
    void TearDown() override { close_test_pipe(&pipe_); }
    test_pipe pipe_;
};

std::string log_frame(const std::string& text)
{
    return std::string(1, '\0') + text + std::string(1, '\0');
}

TEST_F(CodePage1251, SystemTextsAreSentInUtf8)
{
    const struct {
        DWORD code;
        std::string text;
    } cases[] = {
        {5, "[5] \xD0\x94\xD0\xBE\xD1\x81\xD1\x82\xD1\x83\xD0\xBF \xD0\xB7\xD0\xB0\xD0\xBF\xD1\x80\xD0\xB5\xD1\x89"
            "\xD1\x91\xD0\xBD."}, /* "Доступ запрещён." */
        {2, "[2] \xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB \xD0\xBD\xD0\xB5 \xD0\xBD\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD."},
        /* "Файл не найден." */
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        EXPECT_EQ(c.text, windows_error_text(c.code));
    }
    EXPECT_EQ(RC_UNHANDLED, translate_install_error(50, "C:\\x.inf"));
    EXPECT_EQ(log_frame("Unhandled error 0x32 (50)") +
                  log_frame("[50] \xD0\xA1\xD0\xB5\xD1\x82\xD0\xB5\xD0\xB2\xD0\xBE\xD0\xB9 \xD0\xB7\xD0\xB0\xD0\xBF"
                            "\xD1\x80\xD0\xBE\xD1\x81 \xD0\xBD\xD0\xB5 \xD0\xBF\xD0\xBE\xD0\xB4\xD0\xB4\xD0\xB5\xD1"
                            "\x80\xD0\xB6\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F."),
              /* "Сетевой запрос не поддерживается." */
              read_waiting(pipe_));
}

TEST_F(CodePage1251, NarrowArgumentsAreConvertedFromTheAnsiCodePage)
{
    char program[] = "tavrin-installer.exe";
    char name[] = "\xE4\xF0\xE0\xE9\xE2\xE5\xF0.inf"; /* "драйвер.inf" in 1251 */
    char* narrow[] = {program, name, NULL};
    int argc = 2;
    fn_wgetmainargs = NULL;
    char** args = get_utf8_args(&argc, narrow);
    ASSERT_NE(nullptr, args);
    EXPECT_STREQ("\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB9\xD0\xB2\xD0\xB5\xD1\x80.inf", args[1]);
    free_utf8_args(args, argc, narrow);
    read_waiting(pipe_);
}

/* Setup-log lines in this code page are converted; ASCII lines beside
 * them go out as they are. */
TEST_F(CodePage1251, SetupLogLinesAreSentInUtf8)
{
    std::string block = "inf: \xE4\xF0\xE0\xE9\xE2\xE5\xF0.inf\r\n" /* "драйвер.inf" */
                        "dvi: ok\r\n";
    const uint32_t length = (uint32_t)block.size();
    block += '\0';
    EXPECT_EQ(length, forward_syslog_chunk(&block[0], length, NULL));
    EXPECT_EQ("\x01inf: \xD0\xB4\xD1\x80\xD0\xB0\xD0\xB9\xD0\xB2\xD0\xB5\xD1\x80.inf" + std::string(1, '\0') +
                  "\x01" "dvi: ok" + std::string(1, '\0'),
              read_waiting(pipe_));
}

} // namespace
