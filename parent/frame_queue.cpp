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
/* An installer's own frames in a whole run are some hundred log lines of
 * at most 256 bytes and a dozen markers: a few hundred KiB held at most. */
const size_t OWN_FRAMES_LIMIT_BYTES = 8u << 20;
static const size_t SETUP_LINES_LIMIT_BYTES = FRAME_QUEUE_LIMIT_BYTES - OWN_FRAMES_LIMIT_BYTES;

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

bool frame_queue::push(std::vector<frame>* frames)
{
    bool wake = false, within = true;
    {
        held_lock held(lock_);
        const bool was_empty = frames_.empty();
        for (frame& f : *frames) {
            const size_t size = held_size(f);
            std::atomic<size_t>& kind = droppable(f) ? held_setup_ : held_own_;
            if (droppable(f) && kind + size > SETUP_LINES_LIMIT_BYTES) {
                dropped_++;
                continue;
            }
            if (!droppable(f) && kind + size > OWN_FRAMES_LIMIT_BYTES) {
                within = false;
                break;
            }
            frames_.push_back(std::move(f));
            kind += size;
            const size_t now = held_setup_ + held_own_;
            if (now > peak_)
                peak_ = now;
        }
        wake = was_empty && !frames_.empty();
    }
    frames->clear();
    if (wake)
        SetEvent(signal_.get());
    return within;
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
