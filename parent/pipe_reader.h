/*
 * The library's own thread on the installer's pipe: it runs the whole
 * conversation, answers the requests at once from the options (so the
 * installer never waits for the caller's callbacks), and pushes every
 * frame into its queue. The reader is stopped and waited for before it
 * goes, whatever path leaves the scope that holds it.
 */
#ifndef TAVRIN_PARENT_PIPE_READER_H
#define TAVRIN_PARENT_PIPE_READER_H

#include "frame_queue.h"
#include "install_types.h"
#include "base/owned_handles.h"

namespace tavrin {

class pipe_reader {
public:
    /* deadline: for the result; from the result on it becomes the
     * options' closing limit. */
    pipe_reader(HANDLE pipe, double deadline, const install_options& options);
    pipe_reader(const pipe_reader&) = delete;
    pipe_reader& operator=(const pipe_reader&) = delete;
    ~pipe_reader();

    /* Starts the thread; false with *error when it could not be. */
    bool start(DWORD* error);
    /* Ends the conversation soon, a pending read included. */
    void stop();
    /* Waits for the thread to end. */
    void join();

    frame_queue& queue() { return queue_; }
    /* The deadline as the reader left it; after join(). */
    double deadline() const { return deadline_; }

private:
    static DWORD WINAPI run(void* param);
    void converse_into_queue();

    HANDLE pipe_;
    const install_options& options_;
    double deadline_;
    bool result_seen_ = false;
    bool own_frames_over_ = false; /* the queue refused the installer's own frames */
    frame_queue queue_;
    volatile LONG stop_ = 0;
    unique_handle stop_event_; /* manual-reset, set with stop_ */
    joined_thread thread_;     /* last: joined before the rest goes */
};

} // namespace tavrin

#endif
