/*
 * The request exchange: the installer asks, the parent answers. The parent
 * sends nothing but one answer to each request byte, and an answer carries
 * no tag saying which request it answers, so once one exchange is out of
 * step no further request is sent on the connection. Used by main only,
 * before the reader thread exists.
 */
#ifndef TAVRIN_CORE_REQUEST_EXCHANGE_H
#define TAVRIN_CORE_REQUEST_EXCHANGE_H

#include <stdint.h>

/* Sends the request byte and reads the answer (at most 512 bytes) into
 * reply. Returns the byte count, or -1 after logging why it failed. A
 * time-out, data waiting before the request and an answer longer than 512
 * bytes leave the exchange out of step for the rest of the connection. */
int exchange_request(uint8_t request, char* reply);

/* Asks the parent for one identifier. Returns its static 512-byte buffer,
 * which lives for the whole run, or NULL for a failed or empty answer.
 * Once the exchange is out of step it sends nothing and returns NULL after
 * one line naming the identifier and why. */
char* req_id(int id);

/* Puts the exchange back in step for a new connection; called by
 * connect_pipe and close_pipe. */
void reset_request_exchange(void);

#endif
