/*
 * The parent library: one call runs a whole installation with
 * tavrin-installer.exe. It creates the installer's pipe safely, starts the
 * installer with administrative rights in the package folder (asking
 * Windows for consent when the caller has none), answers its three
 * requests with the caller's values, hands every message to the caller's
 * callbacks as it arrives, waits for the installer to close the pipe and
 * end, and returns the result code with its name and meaning.
 *
 * A run that breaks the protocol, or does not end in time, is an error and
 * never a result.
 *
 * Threads: a thread of the library's own reads the pipe from the moment
 * the installer connects and answers its requests at once, so the
 * installer never waits for the caller. The callbacks run on the calling
 * thread, inside the call, one at a time and in the order the messages
 * came; a callback may take its time. Meanwhile the messages wait in a
 * queue: at most 64 MiB of them, each counted until its callback has
 * returned (the whole stream of an ordinary run is far less); beyond that
 * setup-log lines are dropped and counted in dropped_lines. The
 * installer's own log lines, the markers and the result are never
 * dropped: 8 MiB of the 64 are theirs, and a stream that fills them is
 * not an installer's (INSTALL_BROKEN_STREAM). A
 * callback that throws stops the reading; the exception leaves the call
 * once the library's thread has ended.
 */
#ifndef TAVRIN_PARENT_INSTALLATION_H
#define TAVRIN_PARENT_INSTALLATION_H

#include "install_types.h"

namespace tavrin {

/* Runs one installation (or removal: remove_name). True for INSTALL_OK,
 * with the installer's result in outcome; false with outcome->problem and
 * outcome->error set. */
bool run_installation(const install_options& options, install_outcome* outcome);

} // namespace tavrin

#endif
