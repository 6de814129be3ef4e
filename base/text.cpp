#include "text.h"

#include "owned_handles.h"

#include <windows.h>
#include <stdio.h>

namespace tavrin {

std::string utf8(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? (size_t)n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, NULL, NULL);
    return s;
}

std::wstring wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), NULL, 0);
    std::wstring w(n > 0 ? (size_t)n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), w.data(), n);
    return w;
}

std::string system_error_text(unsigned long code, const std::string& subject)
{
    unique_local<wchar_t*> text;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, code, 0, (wchar_t*)text.put(), 0, NULL);
    std::string message = n > 0 && text.valid() ? utf8(std::wstring(text.get(), n)) : std::string();
    text.reset();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    size_t insert = message.find("%1");
    if (insert != std::string::npos)
        message.replace(insert, 2, subject);
    char number[32];
    (void)snprintf(number, sizeof number, code > 0xFFFF ? "(error 0x%08lX)" : "(error %lu)", code);
    return message.empty() ? number : message + " " + number;
}

} // namespace tavrin
