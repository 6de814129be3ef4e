/*
 * Where a setup-log line ends: at CR or LF. The reader, which finds where
 * a pass may start, and the forwarder, which cuts the lines, must agree on
 * these bytes to the last one.
 */
#ifndef TAVRIN_SYSLOG_LINE_END_H
#define TAVRIN_SYSLOG_LINE_END_H

inline int is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

#endif
