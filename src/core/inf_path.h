/*
 * The absolute INF path: the working directory (the package folder the
 * parent started us in), a backslash and the INF's file name, in UTF-8.
 */
#ifndef TAVRIN_CORE_INF_PATH_H
#define TAVRIN_CORE_INF_PATH_H

const unsigned INF_PATH_SIZE = 512;

/* Fills inf_path (INF_PATH_SIZE bytes) and returns 1. A path that does not
 * fit is cut at 511 bytes. Returns 0 after logging when the working
 * directory cannot be had or needs 512 UTF-16 units or bytes or more. */
int build_inf_path(const char* inf_name, char* inf_path);

#endif
