/*
 * Text at the command's own system calls: UTF-8 <-> UTF-16 (its text is
 * UTF-8 everywhere but at the command line, the file system and the
 * console) and the system's text for an error code.
 */
#ifndef TAVRIN_CLI_WINDOWS_TEXT_H
#define TAVRIN_CLI_WINDOWS_TEXT_H

#include <string>

namespace tavrin {

/* UTF-8 form of a wide text, up to its first NUL; a lone surrogate
 * becomes U+FFFD. */
std::string to_utf8(const std::wstring& w);

/* UTF-16 form of the whole UTF-8 text, embedded NULs included; an invalid
 * sequence becomes U+FFFD. */
std::wstring to_utf16(const std::string& s);

/* The system's text for a Windows error code, without its line end, with
 * "%1" filled in by subject: "Bad EXE format for C:\x.exe. (error 193)".
 * Only the code in parentheses when the system has no text for it. */
std::string windows_error_text(unsigned long code, const std::string& subject = "");

} // namespace tavrin

#endif
