/*
 * An INF opened for the package check, two ways at once: through SetupAPI
 * (values as Windows reads them: %strings% filled in, continuations
 * joined, ANSI and UTF-16 alike) and as its text, for what SetupAPI does
 * not give: the list of sections, the line a key is on, and tokens that
 * were never stamped. The object owns the SetupAPI handle.
 */
#ifndef TAVRIN_PACKAGE_INF_FILE_H
#define TAVRIN_PACKAGE_INF_FILE_H

#include "inf_text.h"
#include "base/owned_handles.h"

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

namespace tavrin {

class inf_file {
public:
    /* Opens path as a Windows NT INF. False with error (the system's
     * code) and error_line (0 when SetupAPI names none). */
    bool open(const std::wstring& path, DWORD* error, UINT* error_line);

    HINF handle() const { return m_inf.get(); }

    /* The value of key in section (its first field), "" without one. */
    std::wstring value(const wchar_t* section, const wchar_t* key) const;

    /* True when the section exists, empty or not. */
    bool has_section(const std::wstring& section) const;

    /* Every section header of the text, in order, each name once. */
    const std::vector<std::wstring>& sections() const { return m_text.sections; }

    /* The text's lines outside comments (blank ones left out). */
    const std::vector<inf_text_line>& lines() const { return m_text.lines; }

    /* The line of the first key in section (case-insensitive), or of the
     * section's header when key is ""; 0 when there is none. */
    unsigned line_of(const std::wstring& section, const std::wstring& key) const;

    /* The first line in section whose text holds word as a whole field
     * (case-insensitive), 0 when there is none. */
    unsigned line_holding(const std::wstring& section, const std::wstring& word) const;

    /* The line that SetupAPI's ctx stands on in section (its index among
     * the section's lines, those of every header of that name in turn);
     * 0 when the text has no such line. It places a line whose values
     * SetupAPI filled in (%strings%) where its text does not spell them. */
    unsigned line_at(const std::wstring& section, const INFCONTEXT& ctx) const;

    /* Every section header's line: its number and the name it spells. */
    typedef inf_text_header header;
    const std::vector<header>& headers() const { return m_text.headers; }

private:
    void read_text(const std::wstring& path);

    unique_inf m_inf;
    inf_text m_text;
};

/* Field n of the line at ctx, or "" when it has none. */
std::wstring inf_field(INFCONTEXT* ctx, DWORD n);

/* Why the INF at path does not open, from what inf_file::open gave:
 * "the INF C:\pkg\x.inf does not open as a Windows NT INF (error 0xE0000100,
 * line 3)". */
std::string inf_open_failure(const std::wstring& path, DWORD error, UINT error_line);

} // namespace tavrin

#endif
