/*
 * Install failure translation: turns the last-error value of a failed
 * driver update or staging into sentences for the user (sent as log lines)
 * and the run's result code. A result of 0 means the failure does not end
 * the run (main then stages the INF, or flags removed devices).
 */
#ifndef TAVRIN_CORE_INSTALL_ERROR_H
#define TAVRIN_CORE_INSTALL_ERROR_H

#include <windows.h>

/* Logs one to three lines for code and returns the result code. */
int translate_install_error(DWORD code, const char* inf_path);

/* The system's text for code (0: the thread's last error), as
 * "[code] text" or a fallback naming the code. Never fails; the returned
 * static buffer is valid until the next call. Main thread only. */
const char* windows_error_text(DWORD code);

#endif
