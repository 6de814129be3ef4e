/* The parent's frame decoder: frames split across reads and merged in one. */
#include "frame_decoder.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

std::string render(const std::vector<frame>& frames)
{
    std::string out;
    for (const frame& f : frames) {
        out += frame_type_name(f.type);
        if (f.type == FRAME_LOG || f.type == FRAME_SYSLOG)
            out += " '" + f.text + "'";
        if (f.type == FRAME_RESULT)
            out += " " + std::to_string(f.result);
        out += "\n";
    }
    return out;
}

const char k_stream_bytes[] = "\x00got parameter a.inf\x00\x02\x05\x01setup line\x00\x06\x08\x07\xF5";
const std::string k_stream(k_stream_bytes, sizeof k_stream_bytes - 1);
const char* const k_rendered = "MSG_LOG 'got parameter a.inf'\nREQ_DEVICE_ID\nMSG_BUSY_BEGIN\n"
                               "MSG_SYSLOG 'setup line'\nMSG_BUSY_END\nMSG_WORK_DONE\nMSG_RESULT -11\n";

TEST(FrameDecoder, SameFramesForEverySplitOfTheStream)
{
    for (size_t piece = 1; piece <= k_stream.size(); piece++) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece << " bytes");
        frame_decoder decoder;
        std::vector<frame> frames;
        for (size_t at = 0; at < k_stream.size(); at += piece) {
            std::string part = k_stream.substr(at, piece);
            ASSERT_EQ(DECODE_OK, decode_frames(&decoder, (const uint8_t*)part.data(), part.size(), &frames));
        }
        EXPECT_EQ(k_rendered, render(frames));
        EXPECT_FALSE(decoder_mid_frame(&decoder));
    }
}

TEST(FrameDecoder, ReportsBrokenStreams)
{
    struct Case {
        const char* what;
        std::string bytes;
        decode_status status;
        bool mid_frame;
    } cases[] = {
        {"unknown type", std::string("\x09", 1), DECODE_UNKNOWN_TYPE, false},
        {"log without its NUL", std::string("\x00" "abc", 4), DECODE_OK, true},
        {"result without its code", std::string("\x07", 1), DECODE_OK, true},
        {"log of 255 bytes", std::string(1, '\0') + std::string(255, 'x'), DECODE_LOG_TOO_LONG, true},
        {"log of 254 bytes", std::string(1, '\0') + std::string(254, 'x') + std::string(1, '\0'), DECODE_OK, false},
        {"syslog of 5000 bytes", "\x01" + std::string(5000, 'y') + std::string(1, '\0'), DECODE_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame_decoder decoder;
        std::vector<frame> frames;
        EXPECT_EQ(c.status, decode_frames(&decoder, (const uint8_t*)c.bytes.data(), c.bytes.size(), &frames));
        EXPECT_EQ(c.mid_frame, decoder_mid_frame(&decoder));
    }
}

} // namespace
