/*
 * Frame decoder. A frame ends at the NUL of a text message, after the code
 * byte of MSG_RESULT, or right after the type byte of every other message.
 */
#include "frame_decoder.h"

namespace tavrin {

static const size_t LOG_TEXT_MAX = TAVRIN_LOG_TEXT_MAX;

decode_status decode_frames(frame_decoder* decoder, const uint8_t* bytes, size_t count,
                            std::vector<frame>* out)
{
    for (size_t i = 0; i < count && decoder->status == DECODE_OK; i++) {
        const uint8_t b = bytes[i];
        if (!decoder->in_frame) {
            decoder->current = frame();
            decoder->current.type = b;
            switch (b) {
            case FRAME_LOG:
            case FRAME_SYSLOG:
            case FRAME_RESULT:
                decoder->in_frame = true;
                break;
            case FRAME_REQ_DEVICE_ID:
            case FRAME_REQ_HARDWARE_ID:
            case FRAME_REQ_USER_SID:
            case FRAME_BUSY_BEGIN:
            case FRAME_BUSY_END:
            case FRAME_WORK_DONE:
                out->push_back(decoder->current);
                break;
            default:
                decoder->status = DECODE_UNKNOWN_TYPE;
                break;
            }
            continue;
        }
        if (decoder->current.type == FRAME_RESULT) {
            decoder->current.result = (int8_t)b;
            decoder->in_frame = false;
            out->push_back(decoder->current);
        } else if (b == 0) {
            decoder->in_frame = false;
            out->push_back(decoder->current);
        } else if (decoder->current.type == FRAME_LOG && decoder->current.text.size() == LOG_TEXT_MAX) {
            decoder->status = DECODE_LOG_TOO_LONG;
        } else if (decoder->current.text.size() == SYSLOG_TEXT_MAX) {
            /* No installer sends more: what would follow is not held. */
            decoder->status = DECODE_SYSLOG_TOO_LONG;
        } else {
            decoder->current.text.push_back((char)b);
        }
    }
    return decoder->status;
}

bool decoder_mid_frame(const frame_decoder* decoder)
{
    // Also true after DECODE_LOG_TOO_LONG, which leaves in_frame set.
    return decoder->in_frame;
}

#define TAVRIN_NAME_ENTRY_(value, name, text) #name,
static const char* const k_type_names[] = {TAVRIN_MESSAGE_TYPES(TAVRIN_NAME_ENTRY_)};
#undef TAVRIN_NAME_ENTRY_
/* The type bytes run from 0 without a gap: a byte is its name's index. */
static_assert(sizeof k_type_names / sizeof k_type_names[0] == TAVRIN_MSG_WORK_DONE + 1, "type bytes 0 to 8");

const char* frame_type_name(uint8_t type)
{
    return type < sizeof k_type_names / sizeof k_type_names[0] ? k_type_names[type] : "unknown";
}

#define TAVRIN_RESULT_ENTRY_(value, name, text) {value, #name, text},
static const result_info k_results[] = {TAVRIN_RESULT_CODES(TAVRIN_RESULT_ENTRY_)};
#undef TAVRIN_RESULT_ENTRY_

// The result points into the static table, so it stays valid and is not to be freed; nullptr for a
// code outside the table.
const result_info* describe_result(int code)
{
    for (const result_info& r : k_results)
        if (r.code == code)
            return &r;
    return nullptr;
}

} // namespace tavrin
