/*
 * The absolute INF path: the working directory (the package folder the
 * parent started us in), a backslash and the INF's file name, in UTF-8.
 * It is built whole for any folder and name the system accepts, or not at
 * all: an elevated run must never act on a cut path that names another
 * file.
 */
#ifndef TAVRIN_CORE_INF_PATH_H
#define TAVRIN_CORE_INF_PATH_H

/* The longest path Windows allows, in UTF-16 units, terminator included. */
const unsigned LONGEST_PATH_UNITS = 32767;

/* A new UTF-8 string (C heap; the caller frees it) holding the whole INF
 * path, with *result RC_SUCCESS. Otherwise NULL after one log line saying
 * why, with *result RC_NO_WORKDIR when the working directory cannot be
 * had, or RC_BAD_PATH_OR_ID when the path cannot be built in full. */
char* build_inf_path(const char* inf_name, int* result);

#endif
