/*
 * Frames to callbacks. The reader thread fills the queue; this thread
 * takes each batch, calls the callback each frame's type names, and gives
 * the frame's bytes back to the queue once its callback has run.
 */
#include "frame_dispatch.h"

#include "pipe_reader.h"

#include <exception>
#include <vector>

namespace tavrin {

/* Bytes handed back to the queue at a time: the count may stay this much
 * above what is really held, never below it. */
static const size_t RELEASE_STEP = 64u << 10;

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

/* Whether handing f on calls a callback or counts a result: only then
 * must a cancel stop it. */
static bool hands_on(const frame& f, const install_callbacks& cb)
{
    switch (f.type) {
    case FRAME_LOG:
        return (bool)cb.on_log;
    case FRAME_SYSLOG:
        return (bool)cb.on_setup_log;
    case FRAME_REQ_DEVICE_ID:
    case FRAME_REQ_HARDWARE_ID:
    case FRAME_REQ_USER_SID:
        return (bool)cb.on_request;
    case FRAME_BUSY_BEGIN:
        return (bool)cb.on_busy_begin;
    case FRAME_BUSY_END:
        return (bool)cb.on_busy_end;
    case FRAME_WORK_DONE:
        return (bool)cb.on_work_done;
    default:
        return true;
    }
}

static bool cancel_set(HANDLE cancel)
{
    return cancel != NULL && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
}

/* Dispatches a batch, giving the bytes of each frame back once its
 * callback has run. A cancel set by one callback, or by another thread
 * meanwhile, is seen before the next: true when it stopped the batch. */
static bool dispatch_batch(const std::vector<frame>& batch, const install_options& options, frame_queue* queue,
                           conversation_summary* summary)
{
    size_t setup = 0, own = 0;
    bool cancelled = false;
    for (const frame& f : batch) {
        if (hands_on(f, options.callbacks) && cancel_set(options.cancel_event)) {
            cancelled = true;
            break;
        }
        dispatch(f, options, summary);
        (frame_queue::droppable(f) ? setup : own) += frame_queue::held_size(f);
        if (setup + own >= RELEASE_STEP) {
            queue->release(setup, own);
            setup = own = 0;
        }
    }
    queue->release(setup, own);
    return cancelled;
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
    std::vector<frame> batch;
    HANDLE cancel = options.cancel_event;
    for (;;) {
        const frame_queue::wait_result got = reader.queue().take(&batch, cancel);
        if (got == frame_queue::CANCELLED) {
            /* Nothing more is handed on; the reader's end is still waited for. */
            summary.cancelled = true;
            cancel = NULL;
            reader.stop();
            continue;
        }
        if (!thrown && !summary.cancelled) {
            try {
                if (dispatch_batch(batch, options, &reader.queue(), &summary)) {
                    summary.cancelled = true;
                    cancel = NULL;
                    reader.stop();
                }
            } catch (...) {
                /* The reader must be gone before this frame's memory is, so
                 * the exception waits until it has stopped. */
                thrown = std::current_exception();
                reader.stop();
            }
        }
        if (got == frame_queue::ENDED)
            break;
    }
    reader.join();
    *deadline = reader.deadline();
    summary.end = reader.queue().end();
    summary.report = reader.queue().report();
    summary.dropped = reader.queue().dropped();
    summary.held_peak = reader.queue().held_peak();
    if (thrown)
        std::rethrow_exception(thrown);
    return summary;
}

} // namespace tavrin
