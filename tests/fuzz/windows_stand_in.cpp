/*
 * The stand-in platform for the chunk forwarder's fuzz target: code page
 * 1252 to UTF-16, UTF-16 to UTF-8 (with Windows' length rules: -1 counts
 * the terminator, no buffer measures, a short buffer fails), a pipe write
 * that records the frame, frames gathered for a batch recorded once the
 * batch is sent, and malloc, calloc and free counted through the linker's
 * --wrap.
 */
#include "windows_stand_in.h"

#include "core/pipe_channel.h"

#include <stdlib.h>
#include <string.h>

stand_in_state g_stand_in;
HANDLE g_pipe = (HANDLE)1;

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* block);
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void __wrap_free(void* block);
}

/* The blocks taken while counting; the forwarder should take none. */
static void* g_blocks[64];

static void* counted(void* block)
{
    if (block == NULL)
        return NULL;
    for (void*& slot : g_blocks) {
        if (slot == NULL) {
            slot = block;
            g_stand_in.live_blocks++;
            return block;
        }
    }
    abort(); /* more blocks held at once than any line needs */
}

/* True when this allocation is the one to fail. */
static bool allocation_fails(void)
{
    if (++g_stand_in.allocations != g_stand_in.fail_allocation)
        return false;
    g_stand_in.fault_pending = true;
    return true;
}

void* __wrap_malloc(size_t size)
{
    if (!g_stand_in.counting)
        return __real_malloc(size);
    return allocation_fails() ? NULL : counted(__real_malloc(size));
}

void* __wrap_calloc(size_t count, size_t size)
{
    if (!g_stand_in.counting)
        return __real_calloc(count, size);
    return allocation_fails() ? NULL : counted(__real_calloc(count, size));
}

void __wrap_free(void* block)
{
    for (void*& slot : g_blocks) {
        if (block != NULL && slot == block) {
            slot = NULL;
            g_stand_in.live_blocks--;
        }
    }
    __real_free(block);
}

uint32_t cp1252_code_point(uint8_t byte)
{
    static const uint16_t k_80_to_9f[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? k_80_to_9f[byte - 0x80] : byte;
}

void append_utf8(std::string* out, uint32_t c)
{
    if (c < 0x80) {
        out->push_back((char)c);
    } else if (c < 0x800) {
        out->push_back((char)(0xC0 | (c >> 6)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back((char)(0xE0 | (c >> 12)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (c >> 18)));
        out->push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
}

/* True when this conversion call is the one to fail. */
static bool conversion_fails(void)
{
    if (++g_stand_in.conversions != g_stand_in.fail_conversion)
        return false;
    g_stand_in.fault_pending = true;
    return true;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int units)
{
    if (conversion_fails() || code_page != CP_ACP || flags != 0 || text == NULL || units < 0)
        return 0;
    const size_t length = bytes < 0 ? strlen(text) + 1 : (size_t)bytes;
    if (wide == NULL || units == 0)
        return (int)length; /* one unit per byte in 1252 */
    if ((size_t)units < length)
        return 0;
    for (size_t i = 0; i < length; i++)
        wide[i] = (wchar_t)cp1252_code_point((uint8_t)text[i]);
    return (int)length;
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int units, LPSTR text, int bytes,
                        LPCSTR default_char, LPBOOL used_default)
{
    if (conversion_fails() || code_page != CP_UTF8 || flags != 0 || wide == NULL || bytes < 0 ||
        default_char != NULL || used_default != NULL)
        return 0;
    size_t length = 0;
    if (units < 0) {
        while (wide[length] != 0)
            length++;
        length++;
    } else {
        length = (size_t)units;
    }
    std::string utf8;
    for (size_t i = 0; i < length; i++) {
        uint32_t c = (uint32_t)wide[i] & 0xFFFF;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && ((uint32_t)wide[i + 1] & 0xFC00) == 0xDC00)
            c = 0x10000 + ((c - 0xD800) << 10) + (((uint32_t)wide[++i] & 0xFFFF) - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; /* a lone surrogate */
        append_utf8(&utf8, c);
    }
    if (text == NULL || bytes == 0)
        return (int)utf8.size();
    if ((size_t)bytes < utf8.size())
        return 0;
    memcpy(text, utf8.data(), utf8.size());
    return (int)utf8.size();
}

/* Frames handed to batch_frame wait here until send_batch: a frame the
 * forwarder leaves in its batch never reaches the recording. */
static std::vector<stand_in_frame> g_batched;

void batch_frame(frame_batch* batch, const void* frame, DWORD length)
{
    const bool counting = g_stand_in.counting;
    g_stand_in.counting = false;
    g_batched.push_back({std::string((const char*)frame, length), g_stand_in.fault_pending});
    g_stand_in.fault_pending = false;
    g_stand_in.counting = counting;
    batch->length += length;
}

void send_batch(frame_batch* batch)
{
    const bool counting = g_stand_in.counting;
    g_stand_in.counting = false;
    g_stand_in.frames.insert(g_stand_in.frames.end(), g_batched.begin(), g_batched.end());
    g_batched.clear();
    g_stand_in.counting = counting;
    batch->length = 0;
}

BOOL send_frame(const void* frame, DWORD length)
{
    const bool counting = g_stand_in.counting;
    g_stand_in.counting = false; /* the recording's own heap is not the forwarder's */
    g_stand_in.frames.push_back({std::string((const char*)frame, length), g_stand_in.fault_pending});
    g_stand_in.fault_pending = false;
    g_stand_in.counting = counting;
    return TRUE;
}
