/*
 * The INF's text split as SetupAPI splits it for names: lines at '\n', a
 * comment from a ';' outside double quotes to the line's end, a section
 * header in brackets, a key before the first '='. Only names are looked
 * at (sections, keys, tokens), and those are ASCII in every INF that
 * Windows accepts.
 */
#include "inf_text.h"

#include <wctype.h>

namespace tavrin {

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = (wchar_t)towlower((wint_t)c);
    return text;
}

bool same_name(const std::wstring& a, const std::wstring& b)
{
    return lower(a) == lower(b);
}

bool decode_utf16le(const std::string& bytes, std::wstring* text)
{
    if (bytes.size() < 2 || (unsigned char)bytes[0] != 0xFF || (unsigned char)bytes[1] != 0xFE)
        return false;
    text->clear();
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text->push_back((wchar_t)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8)));
    return true;
}

static std::wstring trimmed(const std::wstring& text)
{
    size_t begin = text.find_first_not_of(L" \t\r");
    if (begin == std::wstring::npos)
        return std::wstring();
    size_t end = text.find_last_not_of(L" \t\r");
    return text.substr(begin, end - begin + 1);
}

/* The line without its comment: ';' outside double quotes. */
static std::wstring without_comment(const std::wstring& line)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == L'"')
            quoted = !quoted;
        else if (line[i] == L';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

inf_text parse_inf_text(const std::wstring& text)
{
    inf_text out;
    std::wstring section;
    unsigned number = 0;
    size_t at = 0;
    bool continued = false; /* the last line ended in '\\': this one is part of it, as SetupAPI joins them */
    while (at <= text.size()) {
        size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos)
            end = text.size();
        number++;
        const std::wstring line = trimmed(without_comment(text.substr(at, end - at)));
        at = end + 1;
        if (line.empty())
            continue;
        if (continued && !out.lines.empty()) {
            out.lines.back().text += line;
            continued = line.back() == L'\\';
            continue;
        }
        continued = false;
        if (line[0] == L'[') {
            size_t close = line.find(L']');
            section = trimmed(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            bool known = false;
            for (const std::wstring& s : out.sections)
                known = known || same_name(s, section);
            if (!known) {
                out.sections.push_back(section);
                out.section_lines.push_back(number);
            }
            out.headers.push_back({number, section});
            continue;
        }
        size_t equals = line.find(L'=');
        std::wstring key = equals == std::wstring::npos ? std::wstring() : trimmed(line.substr(0, equals));
        if (key.size() >= 2 && key.front() == L'"' && key.back() == L'"')
            key = key.substr(1, key.size() - 2);
        out.lines.push_back({number, section, key, line});
        continued = line.back() == L'\\';
    }
    return out;
}

} // namespace tavrin
