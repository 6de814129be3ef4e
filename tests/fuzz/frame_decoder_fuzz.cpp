/*
 * The parent's frame decoder against any byte stream. Two oracles: the
 * frames do not depend on how the stream is cut into reads (whole, one
 * byte at a time, and pieces whose sizes come from the input itself), and
 * the frames put back into bytes give the stream again, up to where it
 * broke off, with the rest explained by the decoder's state. An input
 * that begins 0x01 0xFF stands for a setup-log frame whose text begins
 * with STRETCH bytes more, so that inputs of a few KiB reach across the
 * longest text an installer sends.
 */
#include "frame_decoder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

struct outcome {
    std::vector<frame> frames;
    decode_status status = DECODE_OK;
    bool mid_frame = false;
};

/* Decodes bytes in pieces of the sizes next_piece gives for each position. */
template <typename NextPiece> outcome decode_in_pieces(const uint8_t* bytes, size_t size, NextPiece next_piece)
{
    outcome o;
    frame_decoder decoder;
    size_t at = 0;
    while (at < size) {
        size_t piece = next_piece(at);
        if (piece == 0) { /* an empty read, then on by one byte */
            o.status = decode_frames(&decoder, bytes + at, 0, &o.frames);
            piece = 1;
        }
        if (piece > size - at)
            piece = size - at;
        o.status = decode_frames(&decoder, bytes + at, piece, &o.frames);
        at += piece;
    }
    o.status = decode_frames(&decoder, bytes + at, 0, &o.frames);
    o.mid_frame = decoder_mid_frame(&decoder);
    return o;
}

std::string encode(const std::vector<frame>& frames)
{
    std::string bytes;
    for (const frame& f : frames) {
        bytes += (char)f.type;
        if (f.type == FRAME_LOG || f.type == FRAME_SYSLOG)
            bytes += f.text + '\0';
        else if (f.type == FRAME_RESULT)
            bytes += (char)f.result;
    }
    return bytes;
}

bool same(const outcome& a, const outcome& b)
{
    if (a.status != b.status || a.mid_frame != b.mid_frame || a.frames.size() != b.frames.size())
        return false;
    for (size_t i = 0; i < a.frames.size(); i++) {
        const frame& x = a.frames[i];
        const frame& y = b.frames[i];
        if (x.type != y.type || x.text != y.text || x.result != y.result)
            return false;
    }
    return true;
}

const size_t STRETCH = SYSLOG_TEXT_MAX - 2048;

std::string stretched(const uint8_t* data, size_t size)
{
    if (size < 2 || data[0] != FRAME_SYSLOG || data[1] != 0xFF)
        return std::string((const char*)data, size);
    return std::string(1, (char)FRAME_SYSLOG) + std::string(STRETCH, 'p') + std::string((const char*)data + 2, size - 2);
}

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "frame decoder: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size)
{
    const std::string stream = stretched(input, input_size);
    const uint8_t* data = (const uint8_t*)stream.data();
    const size_t size = stream.size();
    const outcome whole = decode_in_pieces(data, size, [&](size_t) { return size; });
    const outcome bytewise = decode_in_pieces(data, size, [](size_t) { return (size_t)1; });
    const outcome cut = decode_in_pieces(data, size, [&](size_t at) { return (size_t)(data[at] * 7 + at) % 19; });
    if (!same(whole, bytewise) || !same(whole, cut))
        fail("the frames depend on how the stream was cut");

    for (const frame& f : whole.frames) {
        if (f.text.find('\0') != std::string::npos)
            fail("a text holds a NUL");
        if (f.type == FRAME_LOG && f.text.size() > 254)
            fail("a log text over 254 bytes");
        if (f.type == FRAME_SYSLOG && f.text.size() > SYSLOG_TEXT_MAX)
            fail("a setup-log text longer than an installer sends");
        if (f.type > FRAME_WORK_DONE)
            fail("a frame of an unknown type");
    }

    /* What the frames stand for is the front of the stream; the rest is
     * the frame still open, or the byte the decoder stopped at. */
    const std::string front = encode(whole.frames);
    if (stream.compare(0, front.size(), front) != 0)
        fail("the frames are not the stream's bytes");
    const std::string rest = stream.substr(front.size());
    switch (whole.status) {
    case DECODE_OK:
        if (whole.mid_frame != !rest.empty())
            fail("bytes left over without an open frame");
        if (!rest.empty()) {
            const uint8_t type = (uint8_t)rest[0];
            if (type != FRAME_LOG && type != FRAME_SYSLOG && type != FRAME_RESULT)
                fail("an open frame of a fixed one-byte type");
            if (type == FRAME_RESULT ? rest.size() != 1 : rest.find('\0', 1) != std::string::npos)
                fail("an open frame that has ended");
            if (type == FRAME_LOG && rest.size() > 255)
                fail("an open log text over 254 bytes");
            if (type == FRAME_SYSLOG && rest.size() > 1 + SYSLOG_TEXT_MAX)
                fail("an open setup-log text longer than an installer sends");
        }
        break;
    case DECODE_UNKNOWN_TYPE:
        if (rest.empty() || (uint8_t)rest[0] <= FRAME_WORK_DONE)
            fail("an unknown type reported for a known one");
        break;
    case DECODE_LOG_TOO_LONG:
        if (rest.size() < 256 || rest[0] != FRAME_LOG || rest.find('\0', 1) < 256)
            fail("a log reported too long that is not");
        break;
    case DECODE_SYSLOG_TOO_LONG:
        if (rest.size() < SYSLOG_TEXT_MAX + 2 || rest[0] != FRAME_SYSLOG || rest.find('\0', 1) < SYSLOG_TEXT_MAX + 2)
            fail("a setup-log line reported too long that is not");
        break;
    }
    return 0;
}
