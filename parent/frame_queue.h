/*
 * Where frames wait between the thread that reads the pipe and the
 * caller's thread that hands them to the callbacks. The reader pushes
 * every decoded frame and, once, how the conversation ended; the caller
 * takes what has come in batches. Over the byte limit, log and setup-log
 * lines are dropped and counted instead of queued; markers, requests and
 * the result are always kept.
 */
#ifndef TAVRIN_PARENT_FRAME_QUEUE_H
#define TAVRIN_PARENT_FRAME_QUEUE_H

#include "conversation.h"
#include "frame_decoder.h"
#include "owned_handles.h"

#include <deque>

namespace tavrin {

/* What frames waiting for the caller's callbacks may take. */
extern const size_t FRAME_QUEUE_LIMIT_BYTES;

class frame_queue {
public:
    frame_queue();
    frame_queue(const frame_queue&) = delete;
    frame_queue& operator=(const frame_queue&) = delete;

    /* False with *error when the queue's event could not be created. */
    bool ready(DWORD* error) const;

    /* The reader's side. */
    void push(const frame& f);
    void finish(conversation_end end, const conversation_report& report);

    /* The caller's side: waits until frames or the end are there, moves
     * the waiting frames into *batch, and says whether the end has come
     * (then no frame follows those in *batch). */
    bool take(std::deque<frame>* batch);

    /* Once the end has been taken. */
    conversation_end end() const { return end_; }
    const conversation_report& report() const { return report_; }
    size_t dropped() const { return dropped_; }

private:
    critical_section lock_;
    unique_handle signal_; /* auto-reset: frames, or the end, are waiting */
    DWORD signal_error_ = 0;
    std::deque<frame> frames_;
    size_t bytes_ = 0;   /* what the queued frames take */
    size_t dropped_ = 0; /* text frames dropped over the limit */
    bool ended_ = false;
    conversation_end end_ = CONVERSATION_CLOSED;
    conversation_report report_;
};

} // namespace tavrin

#endif
