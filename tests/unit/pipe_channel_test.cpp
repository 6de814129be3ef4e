/* Framing of the installer's messages, read back from a real pipe. */
#include "test_pipe.h"

#include <gtest/gtest.h>

namespace {

class PipeChannel : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_test_pipe(&pipe_)); }
    void TearDown() override { close_test_pipe(&pipe_); }
    test_pipe pipe_;
};

std::string log_frame(const std::string& text)
{
    return std::string(1, '\0') + text + std::string(1, '\0');
}

TEST_F(PipeChannel, LogFramesKeepAtMost254TextBytes)
{
    struct Case {
        size_t length;
        size_t sent;
    } cases[] = {{0, 0}, {1, 1}, {253, 253}, {254, 254}, {255, 254}, {600, 254}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text of " << c.length << " bytes");
        std::string text(c.length, 'x');
        for (size_t i = 0; i < c.length; i++)
            text[i] = (char)('a' + i % 26);
        send_log("%s", text.c_str());
        std::string got = read_waiting(pipe_);
        EXPECT_EQ(log_frame(text.substr(0, c.sent)), got);
        EXPECT_LE(got.size(), 256u);
    }
}

TEST_F(PipeChannel, LogFormatsLikePrintf)
{
    send_log("got %s: '%s'", "hardware_id", "USB\\VID_1209&PID_0001");
    send_log("Unable to locate %s() in %s\n", "CM_Reenumerate_DevNode", "Cfgmgr32");
    EXPECT_EQ(log_frame("got hardware_id: 'USB\\VID_1209&PID_0001'") +
                  log_frame("Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32\n"),
              read_waiting(pipe_));
}

TEST_F(PipeChannel, CodesAndResultsAreSingleFrames)
{
    send_code(MSG_BUSY_BEGIN);
    send_code(MSG_BUSY_END);
    send_code(MSG_WORK_DONE);
    send_result(RC_SUCCESS);
    send_result(RC_UNHANDLED);
    send_result(RC_INIT_FAILED);
    send_result(RC_NO_WORKDIR);
    EXPECT_EQ(hex_bytes(std::string("\x05\x06\x08\x07\x00\x07\x9D\x07\xF5\x07\xFD", 11)),
              hex_bytes(read_waiting(pipe_)));
}

TEST(PipeChannelClosed, SendLogWithoutPipeIsSilent)
{
    ASSERT_EQ(INVALID_HANDLE_VALUE, g_pipe);
    send_log("nobody hears this %d", 1);
    EXPECT_FALSE(send_code(MSG_WORK_DONE));
}

} // namespace
