/*
 * Incremental decoder for the installer's side of the pipe. Bytes go in as
 * they arrive, in pieces of any size; whole frames come out. Pure C++ with
 * no platform calls, so it builds and can be fuzzed anywhere.
 */
#ifndef TAVRIN_PARENT_FRAME_DECODER_H
#define TAVRIN_PARENT_FRAME_DECODER_H

#include <stddef.h>
#include <stdint.h>
#include <tavrin/protocol.h>
#include <string>
#include <vector>

namespace tavrin {

enum frame_type : uint8_t {
    FRAME_LOG = TAVRIN_MSG_LOG,
    FRAME_SYSLOG = TAVRIN_MSG_SYSLOG,
    FRAME_REQ_DEVICE_ID = TAVRIN_REQ_DEVICE_ID,
    FRAME_REQ_HARDWARE_ID = TAVRIN_REQ_HARDWARE_ID,
    FRAME_REQ_USER_SID = TAVRIN_REQ_USER_SID,
    FRAME_BUSY_BEGIN = TAVRIN_MSG_BUSY_BEGIN,
    FRAME_BUSY_END = TAVRIN_MSG_BUSY_END,
    FRAME_RESULT = TAVRIN_MSG_RESULT,
    FRAME_WORK_DONE = TAVRIN_MSG_WORK_DONE,
};

struct frame {
    uint8_t type = 0;
    std::string text;  /* FRAME_LOG and FRAME_SYSLOG, without the NUL */
    int8_t result = 0; /* FRAME_RESULT */
    double time_ms = 0; /* when its last byte arrived, set by the caller */
};

enum decode_status {
    DECODE_OK = 0,
    DECODE_UNKNOWN_TYPE,   /* a type byte the installer never sends */
    DECODE_LOG_TOO_LONG,   /* a MSG_LOG text over 254 bytes */
    DECODE_SYSLOG_TOO_LONG, /* a MSG_SYSLOG text over SYSLOG_TEXT_MAX bytes */
};

/* The longest setup-log text the installer sends: a line cut after
 * TAVRIN_SYSLOG_LINE_MAX bytes of the log, converted to UTF-8 (at most
 * three bytes for each), and the cut mark. */
const size_t SYSLOG_TEXT_MAX = 3 * (size_t)TAVRIN_SYSLOG_LINE_MAX + sizeof TAVRIN_SYSLOG_CUT_MARK - 1;

struct frame_decoder {
    bool in_frame = false;
    frame current;
    decode_status status = DECODE_OK;
};

/* Feeds bytes; appends every frame completed by them to out. After an
 * error the decoder stays failed and takes no more bytes. */
decode_status decode_frames(frame_decoder* decoder, const uint8_t* bytes, size_t count,
                            std::vector<frame>* out);

/* True when the last byte fed ended inside a frame. */
bool decoder_mid_frame(const frame_decoder* decoder);

/* A readable name for a type byte ("MSG_LOG", "REQ_DEVICE_ID", ...). */
const char* frame_type_name(uint8_t type);

/* Name and meaning of a result code, for people reading the outcome. */
struct result_info {
    int code;
    const char* name;
    const char* meaning;
};
const result_info* describe_result(int code);

} // namespace tavrin

#endif
