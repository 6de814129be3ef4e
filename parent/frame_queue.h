/*
 * Where frames wait between the thread that reads the pipe and the
 * caller's thread that hands them to the callbacks. The reader pushes the
 * frames of each read and, once, how the conversation ended; the caller
 * takes what has come in batches and gives back what it has handed on.
 * A frame is held from its push until its callback has run, and what is
 * held stays within FRAME_QUEUE_LIMIT_BYTES. Of it, setup-log lines may
 * take all but OWN_FRAMES_LIMIT_BYTES: beyond that they are dropped and
 * counted instead of queued. The installer's own frames (its log lines,
 * the markers, requests and the result) are never dropped: they have the
 * rest to themselves, far more than an installer sends in a run, and a
 * stream that fills it is not an installer's.
 */
#ifndef TAVRIN_PARENT_FRAME_QUEUE_H
#define TAVRIN_PARENT_FRAME_QUEUE_H

#include "conversation.h"
#include "frame_decoder.h"
#include "base/owned_handles.h"

#include <atomic>
#include <vector>

namespace tavrin {

/* What frames waiting for the caller's callbacks may take. */
extern const size_t FRAME_QUEUE_LIMIT_BYTES;
/* The part of it for the installer's own frames. */
extern const size_t OWN_FRAMES_LIMIT_BYTES;

class frame_queue {
public:
    frame_queue();
    frame_queue(const frame_queue&) = delete;
    frame_queue& operator=(const frame_queue&) = delete;

    /* False with *error when the queue's event could not be created. */
    bool ready(DWORD* error) const;

    /* The reader's side: moves the frames in (setup-log lines over their
     * limit are dropped); then, once, the end. False when the installer's
     * own frames would pass their limit: those from there on are not
     * queued, and the stream is to be given up. */
    bool push(std::vector<frame>* frames);
    void finish(conversation_end end, const conversation_report& report);

    enum wait_result { FRAMES, ENDED, CANCELLED };
    /* The caller's side: waits until frames or the end are there, or
     * cancel (may be NULL) is set, and swaps the waiting frames into
     * *batch (cleared first). ENDED: no frame follows those in *batch. */
    wait_result take(std::vector<frame>* batch, HANDLE cancel);
    /* Gives back bytes of taken frames whose callbacks have run: of
     * setup-log lines, and of the installer's own frames. */
    void release(size_t setup_bytes, size_t own_bytes)
    {
        held_setup_ -= setup_bytes;
        held_own_ -= own_bytes;
    }

    /* What a frame counts against the limit. */
    static size_t held_size(const frame& f) { return sizeof f + f.text.capacity(); }
    /* Whether it is a setup-log line, the one kind that may be dropped. */
    static bool droppable(const frame& f) { return f.type == FRAME_SYSLOG; }

    /* Once the end has been taken. */
    conversation_end end() const { return end_; }
    const conversation_report& report() const { return report_; }
    size_t dropped() const { return dropped_; }
    /* The most held at once. */
    size_t held_peak() const { return peak_; }

private:
    critical_section lock_;
    unique_handle signal_; /* auto-reset: set when frames come to an empty queue, and at the end */
    DWORD signal_error_ = 0;
    std::vector<frame> frames_;
    /* Queued, and taken but not yet handed on. */
    std::atomic<size_t> held_setup_{0};
    std::atomic<size_t> held_own_{0};
    size_t peak_ = 0;
    size_t dropped_ = 0; /* setup-log lines dropped over their limit */
    bool ended_ = false;
    conversation_end end_ = CONVERSATION_CLOSED;
    conversation_report report_;
};

} // namespace tavrin

#endif
