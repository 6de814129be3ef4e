/*
 * The signer options and the reading of a PFX's password. Every buffer
 * that held the password is overwritten before it is freed; the password
 * is handed to the library once and never printed.
 */
#include "signer_option.h"

#include "windows_text.h"

#include <windows.h>

#include <vector>

namespace tavrin {

namespace {

// Checks that the signer options fit together and fetches the PFX password from the one source
// they name. check_signer_arguments comes first: read_signer_password relies on its verdict that a
// PFX has exactly one source, and then picks the environment, the console or a redirected standard
// input. The three readers share one contract: the password lands in the caller's string as UTF-8,
// or they return false with a sentence in *error. The caller owns that string and calls wipe_text
// on it after use.
const size_t PASSWORD_MAX = 4096;

// Fails as soon as text runs out, so "pf" does not match "pfx:" while "PFX:a.pfx" does. tolower is
// defined only for unsigned char values and EOF, hence the casts: a UTF-8 byte above 0x7F could
// otherwise be passed as a negative number.
bool starts_with_ignoring_case(const std::string& text, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; i++)
        if (i >= text.size() || tolower((unsigned char)text[i]) != tolower((unsigned char)prefix[i]))
            return false;
    return true;
}

// The length test turns the prefix match into a whole-word match: "SELF" is self, "selfish" is
// not.
bool is_self(const std::string& signer)
{
    return signer.empty() || (signer.size() == 4 && starts_with_ignoring_case(signer, "self"));
}

// Zeroes size() elements and leaves the size as it is. SecureZeroMemory is used because a plain
// memset just before a free may be optimized away.
template <typename T> void wipe_vector(std::vector<T>* v)
{
    if (!v->empty())
        SecureZeroMemory(v->data(), v->size() * sizeof(T));
}

/* UTF-8 of n UTF-16 units at w into *out. */
void utf8_of(const wchar_t* w, int n, std::string* out)
{
    wipe_text(out);
    // The first call only asks for the byte count. The length is passed explicitly, so no NUL is
    // counted; zero units skip the call, which rejects a length of 0, and give an empty password.
    int size = n > 0 ? WideCharToMultiByte(CP_UTF8, 0, w, n, NULL, 0, NULL, NULL) : 0;
    out->assign((size_t)size, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, w, n, out->data(), size, NULL, NULL);
}

bool from_environment(const std::string& name, std::string* password, std::string* error)
{
    const std::wstring wide_name = to_utf16(name);
    std::vector<wchar_t> value(256);
    for (;;) {
        // A variable with an empty value also returns 0, so the last error is cleared first to
        // tell it from one that is not set. The empty value is accepted as an empty password.
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), (DWORD)value.size());
        DWORD err = GetLastError();
        if (n == 0 && err == ERROR_ENVVAR_NOT_FOUND) {
            *error = "the environment variable " + name + " (--password-env) is not set";
            return false;
        }
        // On success n leaves out the NUL, and when the buffer is too small n includes it. A value
        // of 255 units fits the first buffer; one of 256 returns 257, the buffer grows to that,
        // and the next call returns 256. The loop asks again because the value may have changed in
        // between.
        if (n < value.size()) {
            utf8_of(value.data(), (int)n, password);
            wipe_vector(&value);
            return true;
        }
        wipe_vector(&value);
        value.assign(n, L'\0'); /* n: the room it needs, its NUL included */
    }
}

/* A line typed on the console, not echoed. */
bool from_console(HANDLE in, std::string* password, std::string* error)
{
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    HANDLE err_out = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    static const char prompt[] = "PFX password: ";
    WriteFile(err_out, prompt, sizeof prompt - 1, &written, NULL);
    // Line input makes the read end at Enter; only the echo is taken away from the mode found
    // before.
    SetConsoleMode(in, (mode & ~(DWORD)ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
    std::vector<wchar_t> line(PASSWORD_MAX + 2);
    DWORD got = 0;
    BOOL ok = ReadConsoleW(in, line.data(), (DWORD)line.size(), &got, NULL);
    // Taken before the next console calls, which may overwrite the last error.
    DWORD read_err = ok ? 0 : GetLastError();
    // The mode belongs to the console, not to this process, so without this the shell would stay
    // without echo afterwards.
    SetConsoleMode(in, mode);
    WriteFile(err_out, "\r\n", 2, &written, NULL);
    size_t n = got;
    while (n > 0 && (line[n - 1] == L'\n' || line[n - 1] == L'\r'))
        n--;
    if (ok)
        utf8_of(line.data(), (int)n, password);
    wipe_vector(&line);
    if (!ok)
        *error = "cannot read the password from the console: " + windows_error_text(read_err);
    return ok != FALSE;
}

/* The first line of a pipe or file, as UTF-8 bytes. */
bool from_stream(HANDLE in, std::string* password, std::string* error)
{
    std::vector<char> line;
    // Room for the longest line is taken at once, so push_back does not move the buffer and leave
    // a copy of the password in freed memory.
    line.reserve(PASSWORD_MAX + 1);
    char c = 0;
    DWORD got = 0;
    bool ended = false;
    // Reads byte by byte so that nothing after the first line is taken from the stream.
    while (!ended) {
        if (!ReadFile(in, &c, 1, &got, NULL)) {
            DWORD err = GetLastError();
            if (err == ERROR_BROKEN_PIPE)
                break; /* the writer has closed it: the end */
            wipe_vector(&line);
            *error = "cannot read the password from standard input: " + windows_error_text(err);
            return false;
        }
        ended = got == 0 || c == '\n';
        // The 4096th byte is still taken; a further byte that does not end the line is refused
        // instead of cutting the password short.
        if (!ended && line.size() == PASSWORD_MAX) {
            wipe_vector(&line);
            *error = "the password on standard input is longer than " + std::to_string(PASSWORD_MAX) + " bytes";
            return false;
        }
        if (!ended)
            line.push_back(c);
    }
    SecureZeroMemory(&c, sizeof c);
    // Drops the CR of a CRLF line end, one at most.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    wipe_text(password);
    password->assign(line.begin(), line.end());
    wipe_vector(&line);
    return true;
}

} // namespace

void wipe_text(std::string* text)
{
    if (!text->empty())
        SecureZeroMemory(text->data(), text->size());
    text->clear();
}

bool signs_with_pfx(const signer_arguments& a)
{
    return starts_with_ignoring_case(a.signer, "pfx:");
}

std::string check_signer_arguments(const signer_arguments& a)
{
    // A bare "pfx:" passes signs_with_pfx, so its length of 4 is what shows that the file is
    // missing. An explicit --signer "" is refused, although leaving the option out means self.
    if ((a.signer_given && a.signer.empty()) || (!is_self(a.signer) && (!signs_with_pfx(a) || a.signer.size() == 4)))
        return "--signer takes self or pfx:FILE, not \"" + a.signer + "\"";
    if (a.password_env_given && a.password_env.empty())
        return "--password-env needs the name of an environment variable";
    if (a.password_env_given && a.password_env.find('=') != std::string::npos)
        return "--password-env takes the name of an environment variable, not \"" + a.password_env + "\"";
    if (a.password_env_given && a.password_stdin)
        return "--password-env and --password-stdin cannot be used together";
    const bool password = a.password_env_given || a.password_stdin;
    if (password && !signs_with_pfx(a))
        return std::string(a.password_stdin ? "--password-stdin" : "--password-env") + " is for --signer pfx:FILE";
    if (!password && signs_with_pfx(a))
        return "--signer pfx:FILE needs --password-env NAME or --password-stdin (a password is never taken from the "
               "command line)";
    return "";
}

/* Called by the package and catalog calls; until they land, by the tests only. */
bool read_signer_password(const signer_arguments& a, std::string* password, std::string* error)
{
    // Emptied before anything can fail, so an early error return leaves no older password behind.
    wipe_text(password);
    if (!signs_with_pfx(a))
        return true;
    if (a.password_env_given)
        return from_environment(a.password_env, password, error);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == NULL || in == INVALID_HANDLE_VALUE) {
        *error = "--password-stdin: this command has no standard input";
        return false;
    }
    // GetConsoleMode succeeds only on a console handle, which tells typed input from a pipe or a
    // file.
    return GetConsoleMode(in, &mode) ? from_console(in, password, error) : from_stream(in, password, error);
}

} // namespace tavrin
