/*
 * log_appender SOURCE TARGET SEED: appends the bytes of SOURCE to the end
 * of TARGET the way a busy writer would, in pieces of random size at random
 * short intervals with now and then a quiet spell, all drawn from SEED.
 * A piece that ends between the CR and the LF of a line end is often
 * followed by a stall, as when the writer is preempted there, so that
 * readers do see such cut line ends. Each piece is one write; the file
 * stays open for reading by others.
 */
#include <windows.h>
#include <random>
#include <stdlib.h>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    HANDLE source = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (source == INVALID_HANDLE_VALUE)
        return 3;
    std::string bytes(GetFileSize(source, NULL), '\0');
    DWORD got = 0;
    BOOL read = bytes.empty() || ReadFile(source, &bytes[0], (DWORD)bytes.size(), &got, NULL);
    CloseHandle(source);
    if (!read || got != bytes.size())
        return 4;
    HANDLE target = CreateFileW(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (target == INVALID_HANDLE_VALUE)
        return 5;

    std::mt19937 random((unsigned)wcstoul(argv[3], NULL, 10));
    std::uniform_int_distribution<int> percent(0, 99);
    size_t at = 0;
    while (at < bytes.size()) {
        int kind = percent(random);
        size_t piece = kind < 70 ? std::uniform_int_distribution<size_t>(1, 40)(random)
                     : kind < 97 ? std::uniform_int_distribution<size_t>(41, 600)(random)
                                 : std::uniform_int_distribution<size_t>(601, 9000)(random);
        if (piece > bytes.size() - at)
            piece = bytes.size() - at;
        DWORD written = 0;
        if (!WriteFile(target, bytes.data() + at, (DWORD)piece, &written, NULL) || written != piece)
            return 6;
        at += piece;

        bool inside_line_end = at < bytes.size() && bytes[at - 1] == '\r' && bytes[at] == '\n';
        if (inside_line_end && percent(random) < 60) {
            Sleep(std::uniform_int_distribution<DWORD>(120, 300)(random));
            continue;
        }
        int pause = percent(random);
        if (pause < 60)
            continue;
        Sleep(pause < 97 ? std::uniform_int_distribution<DWORD>(1, 3)(random)
              : pause < 99 ? std::uniform_int_distribution<DWORD>(5, 40)(random)
                           : std::uniform_int_distribution<DWORD>(150, 700)(random));
    }
    CloseHandle(target);
    return 0;
}
