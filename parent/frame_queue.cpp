/*
 * The frame queue: a deque under a critical section, with an auto-reset
 * event that wakes the caller's thread.
 */
#include "frame_queue.h"

namespace tavrin {

const size_t FRAME_QUEUE_LIMIT_BYTES = 64u << 20;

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

void frame_queue::push(const frame& f)
{
    const size_t size = sizeof f + f.text.size();
    {
        held_lock held(lock_);
        if ((f.type == FRAME_LOG || f.type == FRAME_SYSLOG) && bytes_ + size > FRAME_QUEUE_LIMIT_BYTES) {
            dropped_++;
        } else {
            frames_.push_back(f);
            bytes_ += size;
        }
    }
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

bool frame_queue::take(std::deque<frame>* batch)
{
    WaitForSingleObject(signal_.get(), INFINITE);
    held_lock held(lock_);
    batch->swap(frames_);
    bytes_ = 0;
    return ended_;
}

} // namespace tavrin
