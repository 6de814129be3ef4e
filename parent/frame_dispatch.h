/*
 * The caller's side of a conversation: the reader thread takes the pipe,
 * the calling thread hands each frame to its callback, in order, one at a
 * time. A callback that throws stops the reading; its exception leaves
 * only once the reader has ended.
 */
#ifndef TAVRIN_PARENT_FRAME_DISPATCH_H
#define TAVRIN_PARENT_FRAME_DISPATCH_H

#include "conversation.h"
#include "install_types.h"

namespace tavrin {

/* How a conversation went, for the outcome. */
struct conversation_summary {
    conversation_end end = CONVERSATION_CLOSED;
    conversation_report report;
    int results = 0;     /* result frames seen */
    int last_result = 0; /* the code of the last one */
    size_t dropped = 0;  /* text frames over the queue's limit */
    size_t held_peak = 0; /* the most the queue held at once, in bytes */
    bool cancelled = false; /* the options' cancel event was set during it */
};

/* Converses on pipe (connected) and dispatches to options' callbacks.
 * *deadline: the time limit for the result; it comes back moved to the
 * closing limit once the result has come. */
conversation_summary converse_and_dispatch(HANDLE pipe, const install_options& options, double* deadline);

} // namespace tavrin

#endif
