/*
 * UTF-8 <-> UTF-16 for the parent side: text is UTF-8 everywhere but at
 * the wide-character system calls.
 */
#ifndef TAVRIN_BASE_TEXT_H
#define TAVRIN_BASE_TEXT_H

#include <string>

namespace tavrin {

/* UTF-8 form of a wide text, up to its first NUL. */
std::string utf8(const std::wstring& w);

/* UTF-16 form of the whole UTF-8 text, embedded NULs included. */
std::wstring wide(const std::string& s);

/* The system's text for a Windows error code, without its line end, with
 * "%1" filled in by subject: "Bad EXE format for C:\x.exe. (error 193)".
 * Only the code in parentheses when the system has no text for it. */
std::string system_error_text(unsigned long code, const std::string& subject = "");

} // namespace tavrin

#endif
