/*
 * An INF's text read as the check reads it beside SetupAPI: its sections
 * in order, and its lines outside comments with the section each is in
 * and the key before its '='. No platform call, so that what reads a
 * package here reads it the same in a native test.
 */
#ifndef TAVRIN_PACKAGE_INF_TEXT_H
#define TAVRIN_PACKAGE_INF_TEXT_H

#include <string>
#include <vector>

namespace tavrin {

/* A line of the INF's text outside comments. */
struct inf_text_line {
    unsigned number;      /* from 1 */
    std::wstring section; /* the section it is in, as its header spells it */
    std::wstring key;     /* the text before '=', trimmed; "" without one */
    std::wstring text;    /* the whole line without its comment */
};

/* A section header's line: its number and the name it spells. */
struct inf_text_header {
    unsigned number;
    std::wstring name;
};

struct inf_text {
    std::vector<std::wstring> sections;  /* every section header, in order, each name once */
    std::vector<unsigned> section_lines; /* the line of each one's first header */
    std::vector<inf_text_line> lines;    /* outside comments, blank ones and headers left out; a line
                                          * continued by a final '\' joined with the next, as SetupAPI does */
    std::vector<inf_text_header> headers; /* every header, repeated ones too */
};

/* The text of a file that starts with the UTF-16LE byte order mark into
 * *text; false for a file without it. */
bool decode_utf16le(const std::string& bytes, std::wstring* text);

/* The sections and lines of an INF's decoded text. */
inf_text parse_inf_text(const std::wstring& text);

/* Lower-case copy, for the comparisons INF names need. */
std::wstring lower(std::wstring text);

bool same_name(const std::wstring& a, const std::wstring& b);

} // namespace tavrin

#endif
