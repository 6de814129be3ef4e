/*
 * The INF through SetupAPI and as text. The text is decoded as SetupAPI
 * does it: UTF-16LE with its byte order mark, UTF-8 with its mark, else
 * the ANSI code page. Only names are looked at in it (sections, keys,
 * tokens), and those are ASCII in every INF that Windows accepts.
 */
#include "inf_file.h"

#include <stdio.h>


namespace tavrin {

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = (wchar_t)towlower(c);
    return text;
}

bool same_name(const std::wstring& a, const std::wstring& b)
{
    return lower(a) == lower(b);
}

std::wstring inf_field(INFCONTEXT* ctx, DWORD n)
{
    wchar_t buffer[1024];
    DWORD needed = 0;
    if (SetupGetStringFieldW(ctx, n, buffer, sizeof buffer / sizeof buffer[0], &needed))
        return buffer;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return std::wstring();
    std::wstring big(needed, L'\0');
    if (!SetupGetStringFieldW(ctx, n, big.data(), needed, NULL))
        return std::wstring();
    big.resize(wcslen(big.c_str()));
    return big;
}

bool inf_file::open(const std::wstring& path, DWORD* error, UINT* error_line)
{
    *error_line = 0;
    m_inf.reset(SetupOpenInfFileW(path.c_str(), NULL, INF_STYLE_WIN4, error_line));
    if (!m_inf.valid()) {
        *error = GetLastError();
        return false;
    }
    *error = 0;
    read_text(path);
    return true;
}

std::wstring inf_file::value(const wchar_t* section, const wchar_t* key) const
{
    INFCONTEXT ctx;
    return SetupFindFirstLineW(m_inf.get(), section, key, &ctx) ? inf_field(&ctx, 1) : std::wstring();
}

bool inf_file::has_section(const std::wstring& section) const
{
    return SetupGetLineCountW(m_inf.get(), section.c_str()) >= 0;
}

unsigned inf_file::line_of(const std::wstring& section, const std::wstring& key) const
{
    if (key.empty()) {
        for (size_t i = 0; i < m_sections.size(); i++)
            if (same_name(m_sections[i], section))
                return m_section_lines[i];
        return 0;
    }
    for (const inf_text_line& l : m_lines)
        if (same_name(l.section, section) && same_name(l.key, key))
            return l.number;
    return 0;
}

/* word stands in text between separators (start, end, '=', ',', blanks). */
static bool holds_field(const std::wstring& text, const std::wstring& word)
{
    const std::wstring t = lower(text), w = lower(word);
    for (size_t at = t.find(w); at != std::wstring::npos; at = t.find(w, at + 1)) {
        const size_t end = at + w.size();
        const bool starts = at == 0 || wcschr(L"=, \t\"", t[at - 1]) != NULL;
        const bool ends = end == t.size() || wcschr(L"=, \t\"", t[end]) != NULL;
        if (starts && ends)
            return true;
    }
    return false;
}

unsigned inf_file::line_holding(const std::wstring& section, const std::wstring& word) const
{
    if (word.empty())
        return 0;
    for (const inf_text_line& l : m_lines)
        if (same_name(l.section, section) && holds_field(l.text, word))
            return l.number;
    return 0;
}

unsigned inf_file::line_at(const std::wstring& section, const INFCONTEXT& ctx) const
{
    DWORD index = 0;
    for (const inf_text_line& l : m_lines)
        if (same_name(l.section, section) && index++ == ctx.Line)
            return l.number;
    return 0;
}

static std::wstring trimmed(const std::wstring& text)
{
    size_t begin = text.find_first_not_of(L" \t\r");
    if (begin == std::wstring::npos)
        return std::wstring();
    size_t end = text.find_last_not_of(L" \t\r");
    return text.substr(begin, end - begin + 1);
}

/* The file's text as wide characters. */
static std::wstring decoded(const std::string& bytes)
{
    if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
        std::wstring w;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            w.push_back((wchar_t)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8)));
        return w;
    }
    UINT code_page = CP_ACP;
    size_t skip = 0;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        code_page = CP_UTF8;
        skip = 3;
    }
    const int size = (int)(bytes.size() - skip);
    if (size <= 0)
        return std::wstring();
    int n = MultiByteToWideChar(code_page, 0, bytes.data() + skip, size, NULL, 0);
    std::wstring w(n > 0 ? (size_t)n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(code_page, 0, bytes.data() + skip, size, w.data(), n);
    return w;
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

void inf_file::read_text(const std::wstring& path)
{
    /* Closed on every path: an allocation that fails in append throws. */
    unique_file f(_wfopen(path.c_str(), L"rb"));
    if (!f.valid())
        return;
    std::string bytes;
    char buffer[8192];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f.get())) > 0)
        bytes.append(buffer, got);
    f.reset();

    const std::wstring text = decoded(bytes);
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
        if (continued && !m_lines.empty()) {
            m_lines.back().text += line;
            continued = line.back() == L'\\';
            continue;
        }
        continued = false;
        if (line[0] == L'[') {
            size_t close = line.find(L']');
            section = trimmed(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            bool known = false;
            for (const std::wstring& s : m_sections)
                known = known || same_name(s, section);
            if (!known) {
                m_sections.push_back(section);
                m_section_lines.push_back(number);
            }
            m_headers.push_back({number, section});
            continue;
        }
        size_t equals = line.find(L'=');
        std::wstring key = equals == std::wstring::npos ? std::wstring() : trimmed(line.substr(0, equals));
        if (key.size() >= 2 && key.front() == L'"' && key.back() == L'"')
            key = key.substr(1, key.size() - 2);
        m_lines.push_back({number, section, key, line});
        continued = line.back() == L'\\';
    }
}

} // namespace tavrin
