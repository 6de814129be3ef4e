/*
 * The reader thread's body: converse() with hooks that answer from the
 * options and feed the queue, and a stop the caller's thread can set.
 * Nothing it throws leaves the thread: the queue is told the conversation
 * failed instead.
 */
#include "pipe_reader.h"

#include <new>

namespace tavrin {

pipe_reader::pipe_reader(HANDLE pipe, double deadline, const install_options& options)
    : pipe_(pipe), options_(options), deadline_(deadline), stop_event_(CreateEventW(NULL, TRUE, FALSE, NULL))
{
}

pipe_reader::~pipe_reader()
{
    stop();
    thread_.join();
}

bool pipe_reader::start(DWORD* error)
{
    if (!queue_.ready(error))
        return false;
    if (!stop_event_.valid()) {
        *error = GetLastError();
        return false;
    }
    return thread_.start(run, this, error);
}

void pipe_reader::stop()
{
    InterlockedExchange(&stop_, 1);
    if (stop_event_.valid())
        SetEvent(stop_event_.get());
}

void pipe_reader::join()
{
    thread_.join();
}

/* The replies come from the options alone, so the reader answers at once
 * whatever the caller's thread is doing. */
static bool reply_from_options(const install_options& options, uint8_t request, std::string* reply)
{
    const std::string* answers[] = {&options.device_id, &options.hardware_id, &options.user_sid};
    *reply = *answers[request - FRAME_REQ_DEVICE_ID];
    reply->push_back('\0');
    return true;
}

void pipe_reader::converse_into_queue()
{
    conversation_report report;
    conversation_end end = CONVERSATION_READ_FAILED;
    try {
        conversation_hooks hooks;
        hooks.reply = [this](uint8_t request, std::string* reply) {
            return reply_from_options(options_, request, reply);
        };
        hooks.on_frames = [this](std::vector<frame>* frames) {
            /* From the result on, the closing limit counts: converse reads
             * the deadline again before its next wait. */
            for (const frame& f : *frames) {
                if (f.type == FRAME_RESULT && !result_seen_) {
                    result_seen_ = true;
                    deadline_ = f.time_ms + options_.closing_limit_ms;
                }
            }
            own_frames_over_ = own_frames_over_ || !queue_.push(frames);
        };
        hooks.next_read = [this] { return !own_frames_over_ && InterlockedCompareExchange(&stop_, 0, 0) == 0; };
        hooks.stop_event = stop_event_.get();
        end = converse(pipe_, deadline_, hooks, &report);
        if (own_frames_over_)
            end = CONVERSATION_OWN_MESSAGES_OVER;
    } catch (const std::bad_alloc&) {
        report.read_error = ERROR_NOT_ENOUGH_MEMORY;
        end = CONVERSATION_READ_FAILED;
    } catch (...) {
        report.read_error = ERROR_INTERNAL_ERROR;
        end = CONVERSATION_READ_FAILED;
    }
    queue_.finish(end, report);
}

DWORD WINAPI pipe_reader::run(void* param)
{
    ((pipe_reader*)param)->converse_into_queue();
    return 0;
}

} // namespace tavrin
