/*
 * The frame queue: a vector under a critical section, swapped whole with
 * the caller's batch, and an auto-reset event that wakes the caller's
 * thread. The event is set only when frames come to an empty queue (the
 * caller then takes them all), since each SetEvent is a system call and a
 * flood of small lines would pay one per line.
 */
#include "frame_queue.h"

namespace tavrin {

const size_t FRAME_QUEUE_LIMIT_BYTES = 64u << 20;
/* Kept under the limit for the frames that are never dropped. */
static const size_t MARKER_ROOM = 64u << 10;

frame_queue::frame_queue() : signal_(CreateEventW(NULL, FALSE, FALSE, NULL))
{
    if (!signal_.valid())
        signal_error_ = GetLastError();
}

bool frame_queue::ready(DWORD* error) const
{
    *error = signal_error_;
    return signal_.valid();
}

void frame_queue::push(std::vector<frame>* frames)
{
    bool wake = false;
    {
        held_lock held(lock_);
        const bool was_empty = frames_.empty();
        for (frame& f : *frames) {
            const size_t size = held_size(f);
            const bool text = f.type == FRAME_LOG || f.type == FRAME_SYSLOG;
            if (text && held_ + size > FRAME_QUEUE_LIMIT_BYTES - MARKER_ROOM) {
                dropped_++;
                continue;
            }
            frames_.push_back(std::move(f));
            held_ += size;
            if (held_ > peak_)
                peak_ = held_;
        }
        wake = was_empty && !frames_.empty();
    }
    frames->clear();
    if (wake)
        SetEvent(signal_.get());
}

void frame_queue::finish(conversation_end end, const conversation_report& report)
{
    {
        held_lock held(lock_);
        ended_ = true;
        end_ = end;
        report_ = report;
    }
    SetEvent(signal_.get());
}

frame_queue::wait_result frame_queue::take(std::vector<frame>* batch, HANDLE cancel)
{
    /* The cancel first: of two set handles the wait names the first, and
     * a flood keeps the signal set. */
    HANDLE waits[2] = {cancel, signal_.get()};
    DWORD woke = cancel != NULL ? WaitForMultipleObjects(2, waits, FALSE, INFINITE) : WAIT_FAILED;
    if (woke == WAIT_FAILED)
        WaitForSingleObject(signal_.get(), INFINITE);
    batch->clear();
    if (woke == WAIT_OBJECT_0)
        return CANCELLED;
    held_lock held(lock_);
    batch->swap(frames_);
    return ended_ ? ENDED : FRAMES;
}

} // namespace tavrin
