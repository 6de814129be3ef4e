/*
 * tavrin-demo: drives one real installation as a parent application would
 * and prints the conversation for a person to read. The installer is taken
 * from beside this program; the package folder and INF name come from the
 * command line.
 */
#include "installer_session.h"

#include <stdio.h>
#include <string>

using namespace tavrin;

// Passing -1 as the length makes the first call count the terminating zero, so "abc" yields n = 4
// and a string of 3. The second call writes all 4 bytes, the last onto the string's own
// terminator. A failed conversion (n = 0) and empty text (n = 1) both give an empty string.
static std::string narrow(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, NULL, NULL);
    return s;
}

// The reverse of narrow(), with the same arithmetic: n counts the terminator, so the string is
// sized n - 1 and the second call runs only when there is text to convert.
static std::wstring wide(const char* s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], n);
    return w;
}

static void usage()
{
    printf("usage: tavrin-demo PACKAGE_FOLDER INF_NAME [--hardware-id ID] [--device-id ID] [--user-sid SID]\n"
           "Starts tavrin-installer.exe (beside this program) in PACKAGE_FOLDER and prints what it says.\n"
           "Without --hardware-id the INF is staged in the driver store.\n");
}

int main(int argc, char** argv)
{
    // The index is the request's distance from FRAME_REQ_DEVICE_ID: 0 device id, 1 hardware id, 2
    // user SID. options.answers and request_names use the same order, so all three must change
    // together. An option not given leaves its string empty.
    std::string ids[3];
    if (argc < 3) {
        usage();
        return 2;
    }
    // Flags and values come in pairs after the two fixed arguments; a repeated flag overwrites its
    // earlier value.
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--device-id")
            ids[0] = argv[i + 1];
        else if (flag == "--hardware-id")
            ids[1] = argv[i + 1];
        else if (flag == "--user-sid")
            ids[2] = argv[i + 1];
        else {
            usage();
            return 2;
        }
    }

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring dir = self;
    // The + 1 keeps the trailing backslash, so a file name can be appended directly.
    dir = dir.substr(0, dir.find_last_of(L'\\') + 1);

    session_options options;
    options.installer = dir + L"tavrin-installer.exe";
    options.work_dir = wide(argv[1]);
    // The quotes keep an INF name with spaces a single argument.
    options.command_tail = L"\"" + wide(argv[2]) + L"\"";
    for (int i = 0; i < 3; i++)
        options.answers[i] = reply_text(ids[i]);

    static const char* const request_names[] = {"device id", "hardware id", "user SID"};
    const double start = now_ms();
    int last_request = -1;
    // Captures locals by reference, so it must not be called after main returns.
    options.on_frame = [&](const frame& f) {
        printf("[%6.0f ms] ", f.time_ms - start);
        switch (f.type) {
        case FRAME_LOG:
            printf("log       %s\n", f.text.c_str());
            break;
        case FRAME_SYSLOG:
            printf("setup log %s\n", f.text.c_str());
            break;
        case FRAME_REQ_DEVICE_ID:
        case FRAME_REQ_HARDWARE_ID:
        case FRAME_REQ_USER_SID:
            // A hardware id request gives 1, which picks "hardware id" and ids[1].
            last_request = f.type - FRAME_REQ_DEVICE_ID;
            printf("request   %s, answered '%s'\n", request_names[last_request], ids[last_request].c_str());
            break;
        case FRAME_BUSY_BEGIN:
            printf("busy      the installer is waiting for Windows...\n");
            break;
        case FRAME_BUSY_END:
            printf("busy end  Windows has answered\n");
            break;
        case FRAME_WORK_DONE:
            printf("work done\n");
            break;
        case FRAME_RESULT: {
            const result_info* info = describe_result(f.result);
            printf("result    %d %s: %s\n", f.result, info ? info->name : "(unknown)",
                   info ? info->meaning : "not a code this installer sends");
            break;
        }
        }
        // Output sent to a pipe or file is block-buffered; flushing shows each frame as it comes.
        fflush(stdout);
    };

    printf("starting %s in %s\n", narrow(options.installer).c_str(), argv[1]);
    session_result result;
    bool ok = run_installer_session(options, &result);
    if (!result.console.empty())
        printf("installer console output:\n%s", result.console.c_str());
    if (result.close_ms >= 0)
        printf("[%6.0f ms] the installer closed the pipe\n", result.close_ms - start);
    const result_info* info = describe_result((int)result.exit_code);
    printf("exit code %d (%s)\n", (int)result.exit_code, info ? info->name : "unknown");
    if (!ok) {
        printf("error: %s\n", result.error.c_str());
        return 1;
    }
    return (int)result.exit_code;
}
