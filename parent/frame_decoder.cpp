/*
 * Frame decoder. A frame ends at the NUL of a text message, after the code
 * byte of MSG_RESULT, or right after the type byte of every other message.
 */
#include "frame_decoder.h"

namespace tavrin {

static const size_t LOG_TEXT_MAX = 254;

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
        } else {
            decoder->current.text.push_back((char)b);
        }
    }
    return decoder->status;
}

bool decoder_mid_frame(const frame_decoder* decoder)
{
    return decoder->in_frame;
}

const char* frame_type_name(uint8_t type)
{
    static const char* const names[] = {"MSG_LOG",        "MSG_SYSLOG",   "REQ_DEVICE_ID",
                                        "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN",
                                        "MSG_BUSY_END",   "MSG_RESULT",   "MSG_WORK_DONE"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

static const result_info k_results[] = {
    {0, "RC_SUCCESS", "the driver was installed or the INF staged"},
    {-1, "RC_NO_INF_NAME", "no INF file name was given, or it could not be read"},
    {-2, "RC_BAD_PATH_OR_ID", "the INF path or the hardware id was refused as invalid"},
    {-3, "RC_NO_WORKDIR", "the absolute path of the working directory cannot be obtained"},
    {-5, "RC_FILE_MISSING", "a file or path of the package, or the file hashes in its catalog, cannot be found"},
    {-7, "RC_INSTALL_TIMEOUT", "the installation timed out"},
    {-9, "RC_INSTALLER_BUSY", "another system installer is running"},
    {-11, "RC_INIT_FAILED", "the start-up steps of the run failed"},
    {-12, "RC_INCOMPATIBLE", "this Windows does not accept the driver, or the installer found no parent pipe"},
    {-13, "RC_DRIVER_PRESENT", "the driver already exists, or a more recent driver was found"},
    {-14, "RC_CATALOG_REJECTED", "the catalog signature is invalid or the user cancelled"},
    {-15, "RC_NOT_ELEVATED", "the installer lacks administrative rights"},
    {-16, "RC_32BIT_ON_64BIT", "a 32-bit installer was used on a 64-bit system"},
    {-17, "RC_INF_INVALID", "the INF file is malformed"},
    {-18, "RC_CATALOG_MISSING", "the catalog (CAT) file cannot be found"},
    {-19, "RC_UNSIGNED_REFUSED", "the driver signing policy rejects unsigned drivers"},
    {-99, "RC_UNHANDLED", "any other failure"},
};

const result_info* describe_result(int code)
{
    for (const result_info& r : k_results)
        if (r.code == code)
            return &r;
    return nullptr;
}

} // namespace tavrin
