/*
 * Frames to callbacks. The reader thread fills the queue; this thread
 * waits on it and calls the callback each frame's type names.
 */
#include "frame_dispatch.h"

#include "pipe_reader.h"

#include <deque>
#include <exception>

namespace tavrin {

/* Hands one frame to its callback; counts results. */
static void dispatch(const frame& f, const install_options& options, conversation_summary* summary)
{
    const install_callbacks& cb = options.callbacks;
    switch (f.type) {
    case FRAME_LOG:
        if (cb.on_log)
            cb.on_log(f.text);
        break;
    case FRAME_SYSLOG:
        if (cb.on_setup_log)
            cb.on_setup_log(f.text);
        break;
    case FRAME_REQ_DEVICE_ID:
        if (cb.on_request)
            cb.on_request(f.type, options.device_id);
        break;
    case FRAME_REQ_HARDWARE_ID:
        if (cb.on_request)
            cb.on_request(f.type, options.hardware_id);
        break;
    case FRAME_REQ_USER_SID:
        if (cb.on_request)
            cb.on_request(f.type, options.user_sid);
        break;
    case FRAME_BUSY_BEGIN:
        if (cb.on_busy_begin)
            cb.on_busy_begin();
        break;
    case FRAME_BUSY_END:
        if (cb.on_busy_end)
            cb.on_busy_end();
        break;
    case FRAME_WORK_DONE:
        if (cb.on_work_done)
            cb.on_work_done();
        break;
    case FRAME_RESULT:
        summary->results++;
        summary->last_result = f.result;
        if (cb.on_result)
            cb.on_result(f.result);
        break;
    }
}

conversation_summary converse_and_dispatch(HANDLE pipe, const install_options& options, double* deadline)
{
    conversation_summary summary;
    pipe_reader reader(pipe, *deadline, options);
    DWORD error = 0;
    if (!reader.start(&error)) {
        summary.end = CONVERSATION_READ_FAILED;
        summary.report.read_error = error;
        return summary;
    }
    std::exception_ptr thrown;
    bool ended = false;
    while (!ended) {
        std::deque<frame> batch;
        ended = reader.queue().take(&batch);
        try {
            for (const frame& f : batch)
                if (!thrown)
                    dispatch(f, options, &summary);
        } catch (...) {
            /* The reader must be gone before this frame's memory is, so
             * the exception waits until it has stopped. */
            thrown = std::current_exception();
            reader.stop();
        }
    }
    reader.join();
    *deadline = reader.deadline();
    summary.end = reader.queue().end();
    summary.report = reader.queue().report();
    summary.dropped = reader.queue().dropped();
    if (thrown)
        std::rethrow_exception(thrown);
    return summary;
}

} // namespace tavrin
