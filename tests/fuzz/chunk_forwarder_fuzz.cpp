/*
 * The chunk forwarder against any block of setup-log bytes, on the
 * stand-in platform (windows_stand_in.cpp). The first input byte is the
 * fault plan: which conversion call, which allocation, or both, fails,
 * and whether the block begins with SYSLOG_LINE_MAX - 4 filler bytes, so
 * that its first line can reach the bound and beyond; the rest is the
 * block, copied into a heap block of exactly its length plus the zero
 * byte, so that a read past it is caught. The oracle is a model of the
 * lines written out here on its own terms: the frames, the count
 * returned, the block's bytes afterwards, and no heap block taken at all.
 */
#include "syslog/chunk_forwarder.h"
#include "windows_stand_in.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const std::string GARBLED("\x01<Garbled data>", 16);
const uint8_t PLAN_FILLER = 0x80;
const std::string CUT_MARK(SYSLOG_CUT_MARK);

struct expected {
    std::vector<std::string> frames;
    std::vector<uint32_t> cut_at; /* where a cut line's kept bytes end */
    uint32_t consumed = 0;
    int stopped = 0;
};

/* Lines end at a run of CR and LF; a line longer than SYSLOG_LINE_MAX
 * keeps that many bytes and gets the cut mark; a line is its bytes up to
 * its first zero byte; "<ins>" stops everything; an empty line goes out
 * garbled. */
expected model(const std::string& block)
{
    expected e;
    for (;;) {
        const size_t end = block.find_first_of("\r\n", e.consumed);
        if (end == std::string::npos)
            break;
        size_t after = block.find_first_not_of("\r\n", end);
        if (after == std::string::npos)
            after = block.size();
        const bool cut = end - e.consumed > SYSLOG_LINE_MAX;
        std::string line = block.substr(e.consumed, cut ? SYSLOG_LINE_MAX : end - e.consumed);
        if (cut)
            e.cut_at.push_back(e.consumed + SYSLOG_LINE_MAX);
        line = line.substr(0, line.find('\0'));
        if (line == "<ins>") {
            e.stopped = 1;
            break;
        }
        std::string frame = GARBLED;
        if (!line.empty()) {
            frame = "\x01";
            for (char c : line)
                append_utf8(&frame, cp1252_code_point((uint8_t)c));
            if (cut)
                frame += CUT_MARK;
            frame += '\0';
        }
        e.frames.push_back(frame);
        e.consumed = (uint32_t)after;
    }
    return e;
}

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "chunk forwarder: %s\n", what);
    abort();
}

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_stand_in = stand_in_state();
    if (size <= 1) {
        char empty[1] = {0};
        if (forward_syslog_chunk(NULL, 5, NULL) != 0 || forward_syslog_chunk(empty, 0, NULL) != 0)
            fail("nothing to forward gave a count");
        if (!g_stand_in.frames.empty())
            fail("nothing to forward sent a frame");
        return 0;
    }
    const uint8_t plan = data[0];
    std::string input((const char*)data + 1, size - 1);
    if (plan & PLAN_FILLER)
        input.insert(0, SYSLOG_LINE_MAX - 4, 'f');
    const uint32_t length = (uint32_t)input.size();

    char* block = (char*)malloc(input.size() + 1);
    memcpy(block, input.data(), input.size());
    block[length] = '\0';

    if (plan & 1)
        g_stand_in.fail_conversion = ((plan & ~PLAN_FILLER) >> 2) + 1;
    if (plan & 2)
        g_stand_in.fail_allocation = ((plan & ~PLAN_FILLER) >> 2) + 1;
    g_stand_in.counting = true;
    int stopped = -1;
    const uint32_t consumed = forward_syslog_chunk(block, length, &stopped);
    g_stand_in.counting = false;

    if (g_stand_in.live_blocks != 0)
        fail("a heap block was left behind");
    if (g_stand_in.allocations != 0)
        fail("a heap block was asked for: a short heap would cost lines");
    const expected e = model(input);
    if (consumed != e.consumed)
        fail("the count is not where the last line sent ends");
    if (stopped != e.stopped)
        fail("a stop line told wrong");
    if (g_stand_in.frames.size() != e.frames.size())
        fail("not one frame per complete line");
    for (size_t i = 0; i < e.frames.size(); i++) {
        const stand_in_frame& f = g_stand_in.frames[i];
        if (f.bytes != (f.after_fault ? GARBLED : e.frames[i]))
            fail(f.after_fault ? "a line that failed to convert was not sent garbled" : "a frame is not its line");
    }
    for (uint32_t i = 0; i <= length; i++) {
        const char was = i < length ? input[i] : '\0';
        const bool cut_here = std::find(e.cut_at.begin(), e.cut_at.end(), i) != e.cut_at.end();
        if (cut_here && block[i] != '\0')
            fail("a line too long was not cut after its bound");
        const bool zeroed = block[i] == '\0' && (is_line_end(was) || cut_here);
        if (block[i] != was && !zeroed)
            fail("a byte of the block changed that is not a line end");
        if (i < consumed && is_line_end(was) && !zeroed)
            fail("a line end of a line sent was not cut");
    }
    free(block);
    return 0;
}
