/*
 * The INF through SetupAPI and as text. The text is decoded as SetupAPI
 * does it: UTF-16LE with its byte order mark, UTF-8 with its mark, else
 * the ANSI code page; inf_text.cpp splits it.
 */
#include "inf_file.h"

#include "base/text.h"

#include <stdio.h>


namespace tavrin {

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

std::string inf_open_failure(const std::wstring& path, DWORD error, UINT error_line)
{
    char code[16];
    (void)snprintf(code, sizeof code, "0x%lX", (unsigned long)error);
    return "the INF " + utf8(path) + " does not open as a Windows NT INF (error " + code +
           (error_line != 0 ? ", line " + std::to_string(error_line) : std::string()) + ")";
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
        for (size_t i = 0; i < m_text.sections.size(); i++)
            if (same_name(m_text.sections[i], section))
                return m_text.section_lines[i];
        return 0;
    }
    for (const inf_text_line& l : m_text.lines)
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
    for (const inf_text_line& l : m_text.lines)
        if (same_name(l.section, section) && holds_field(l.text, word))
            return l.number;
    return 0;
}

unsigned inf_file::line_at(const std::wstring& section, const INFCONTEXT& ctx) const
{
    DWORD index = 0;
    for (const inf_text_line& l : m_text.lines)
        if (same_name(l.section, section) && index++ == ctx.Line)
            return l.number;
    return 0;
}

/* The file's text as wide characters. */
static std::wstring decoded(const std::string& bytes)
{
    std::wstring w;
    if (decode_utf16le(bytes, &w))
        return w;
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
    w.assign(n > 0 ? (size_t)n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(code_page, 0, bytes.data() + skip, size, w.data(), n);
    return w;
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

    m_text = parse_inf_text(decoded(bytes));
}

} // namespace tavrin
