/*
 * Setup-log forwarding benchmark; prints its figures, checks nothing.
 *
 * The parent's end is the library's own conversation (converse) on a byte
 * pipe made as the library makes it, so every side is read and decoded as
 * a real parent reads and decodes it.
 *
 * Throughput: the real reader thread follows a real log file, to which a
 * generated setup log (realistic lines, some beyond ASCII) is appended a
 * stretch at a time; a stretch counts from its append to the parent's
 * decoding of its last line. Its floor is the transport's: the same frames,
 * converted beforehand, written as whole frames gathered into writes of up
 * to FRAME_BATCH_MAX bytes. A second floor writes one frame per write.
 * Latency: the same reader follows lines appended one by one, while they
 * flow and after quiet spells; each line's time runs from its append to
 * its arrival at the parent. Its floor, in the same run on the same
 * appends, is a thread that waits on a change notification of the log's
 * folder alone and notes when the file has grown past the line.
 *
 *   syslog_forwarding_bench [--lines N] [--interval MS] [--quiet-samples N]
 */
#include "conversation.h"
#include "core/pipe_channel.h"
#include "frame_decoder.h"
#include "syslog/reader_control.h"
#include "syslog/syslog_reader.h"

#include <windows.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

using namespace tavrin;

/* ---- The parent's end: the library's conversation on its own thread. ---- */

struct parent_end {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE thread = NULL;
    std::atomic<uint64_t> syslog_frames{0};
    /* arrival time of the line "seq=N", for the latency runs */
    std::unique_ptr<std::atomic<double>[]> arrived;
    std::atomic<size_t> sequence_count{0};
};

static DWORD WINAPI converse_as_parent(void* param)
{
    parent_end* end = (parent_end*)param;
    const double deadline = now_ms() + 3600e3;
    conversation_hooks hooks;
    hooks.on_frame = [end](const frame& f) {
        if (f.type != FRAME_SYSLOG)
            return;
        end->syslog_frames++;
        if (end->sequence_count == 0)
            return;
        size_t at = f.text.find("seq=");
        if (at == std::string::npos)
            return;
        size_t seq = strtoul(f.text.c_str() + at + 4, NULL, 10);
        if (seq < end->sequence_count)
            end->arrived[seq] = f.time_ms;
    };
    conversation_report report;
    converse(end->server, deadline, hooks, &report);
    return 0;
}

/* A pipe as the library makes it (byte mode, 64 KiB each way, overlapped),
 * with g_pipe as the installer's overlapped end. */
static bool open_parent_end(parent_end* end)
{
    char name[96];
    snprintf(name, sizeof name, "\\\\.\\pipe\\tavrin-bench-%lu", GetCurrentProcessId());
    end->server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, NULL);
    if (end->server == INVALID_HANDLE_VALUE)
        return false;
    g_pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, NULL);
    if (g_pipe == INVALID_HANDLE_VALUE)
        return false;
    end->thread = CreateThread(NULL, 0, converse_as_parent, end, 0, NULL);
    return end->thread != NULL;
}

static void close_parent_end(parent_end* end)
{
    close_pipe();
    WaitForSingleObject(end->thread, 10000);
    CloseHandle(end->thread);
    CloseHandle(end->server);
}

static bool wait_for_frames(const parent_end& end, uint64_t total, DWORD limit_ms)
{
    const double until = now_ms() + limit_ms;
    while (end.syslog_frames < total) {
        if (now_ms() > until)
            return false;
        Sleep(0);
    }
    return true;
}

/* ---- A setup log as Windows writes it. ---- */

static std::vector<std::string> generate_lines(size_t count)
{
    std::mt19937 random(20240501);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<std::string> lines;
    char text[512];
    for (size_t i = 0; i < count; i++) {
        switch (pick(0, 7)) {
        case 0:
            snprintf(text, sizeof text, ">>>  [Device Install (UpdateDriverForPlugAndPlayDevices) - USB\\VID_1209&PID_%04d\\SN%zu]",
                     pick(1000, 9999), i);
            break;
        case 1:
            snprintf(text, sizeof text, ">>>  Section start 2024/05/01 12:%02d:%02d.%03d", pick(0, 59), pick(0, 59),
                     pick(0, 999));
            break;
        case 2:
            snprintf(text, sizeof text, "<<<  Section end 2024/05/01 12:%02d:%02d.%03d", pick(0, 59), pick(0, 59),
                     pick(0, 999));
            break;
        case 3:
            snprintf(text, sizeof text, "     inf: Datei 'C:\\Treiber\\Stra\xDF" "e %d\\tavrin_sample.inf' ge\xF6" "ffnet",
                     pick(0, 999));
            break;
        case 4:
            snprintf(text, sizeof text, "\tsig: {_VERIFY_FILE_SIGNATURE} 12:00:%02d.%03d\tKey = tavrin_sample.inf",
                     pick(0, 59), pick(0, 999));
            break;
        default:
            snprintf(text, sizeof text, "     dvi:      Searching for hardware ID(s): usb\\vid_1209&pid_%04d&rev_%04d",
                     pick(1000, 9999), pick(0, 9999));
            break;
        }
        lines.push_back(text);
    }
    return lines;
}

/* The frame the installer sends for a line: its text in UTF-8. */
static std::string syslog_frame_of(const std::string& line)
{
    int units = MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, NULL, 0);
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, &wide[0], units);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
    std::string frame(bytes + 1, '\0');
    frame[0] = (char)MSG_SYSLOG;
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &frame[1], bytes, NULL, NULL);
    return frame;
}

/* ---- Throughput ---- */

/* One stretch of the log, set out for each side. */
struct stretch {
    size_t lines = 0;
    std::string log;                /* the lines with their CR LF, for the reader */
    std::vector<std::string> frames; /* one per line, as the installer sends them */
    std::vector<std::string> batches; /* the frames gathered up to FRAME_BATCH_MAX */
};

static stretch set_out(const std::vector<std::string>& lines, size_t from, size_t to)
{
    stretch s;
    std::string batch;
    for (size_t i = from; i < to; i++) {
        s.log += lines[i] + "\r\n";
        s.frames.push_back(syslog_frame_of(lines[i]));
        if (batch.size() + s.frames.back().size() > FRAME_BATCH_MAX) {
            s.batches.push_back(batch);
            batch.clear();
        }
        batch += s.frames.back();
    }
    if (!batch.empty())
        s.batches.push_back(batch);
    s.lines = to - from;
    return s;
}

/* One bare overlapped write, waited for on event. */
static void write_raw(HANDLE event, const std::string& bytes)
{
    OVERLAPPED ov;
    DWORD written;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = event;
    if (!WriteFile(g_pipe, bytes.data(), (DWORD)bytes.size(), NULL, &ov) && GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(g_pipe, &ov, &written, TRUE);
}

enum side { INSTALLER, BATCHED, FRAME_EACH, SIDES };

struct forwarding_log {
    HANDLE file = INVALID_HANDLE_VALUE; /* the log, open for appending */
};

/* The time one side takes for a stretch, until the parent has decoded its
 * last line; a negative time when the lines did not all arrive. */
static double time_side(parent_end* end, forwarding_log* log, const stretch& s, side which)
{
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    const uint64_t before = end->syslog_frames;
    DWORD written;
    const double t0 = now_ms();
    switch (which) {
    case INSTALLER:
        WriteFile(log->file, s.log.data(), (DWORD)s.log.size(), &written, NULL);
        break;
    case BATCHED:
        for (const std::string& batch : s.batches)
            write_raw(event, batch);
        break;
    default:
        for (const std::string& frame : s.frames)
            write_raw(event, frame);
        break;
    }
    const bool all = wait_for_frames(*end, before + s.lines, 60000);
    const double ms = now_ms() - t0;
    CloseHandle(event);
    return all ? ms : -1;
}

struct throughput {
    double ms[SIDES] = {0, 0, 0};
    size_t lines = 0;
    size_t log_bytes = 0;
    bool complete = true;
};

/* The machine is shared, and its load comes and goes: the log is cut into
 * stretches, every side runs every stretch in each round, in an order that
 * turns from stretch to stretch, and each side's time is the sum of its
 * best time for each stretch. */
static throughput measure_throughput(parent_end* end, forwarding_log* log, const std::vector<std::string>& lines,
                                     int rounds)
{
    const size_t STRETCH_LINES = 10000;
    throughput t;
    std::vector<stretch> stretches;
    for (size_t from = 0; from < lines.size(); from += STRETCH_LINES)
        stretches.push_back(set_out(lines, from, std::min(lines.size(), from + STRETCH_LINES)));
    for (const stretch& s : stretches)
        t.log_bytes += s.log.size();
    t.lines = lines.size();

    std::vector<std::vector<double>> fastest(SIDES, std::vector<double>(stretches.size(), 1e300));
    for (int round = 0; round < rounds; round++)
        for (size_t k = 0; k < stretches.size(); k++)
            for (int turn = 0; turn < SIDES; turn++) {
                const side which = (side)((round + k + turn) % SIDES);
                const double ms = time_side(end, log, stretches[k], which);
                if (ms < 0)
                    t.complete = false;
                else
                    fastest[which][k] = std::min(fastest[which][k], ms);
            }
    for (int which = 0; which < SIDES; which++)
        for (double ms : fastest[which])
            t.ms[which] += ms;
    return t;
}

/* ---- Latency ---- */

static double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t rank = (size_t)(p / 100.0 * (double)values.size() + 0.999999);
    if (rank < 1)
        rank = 1;
    return values[std::min(rank, values.size()) - 1];
}

/* The appends, as both the parent and the notification floor see them. */
struct latency_log {
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
    std::unique_ptr<std::atomic<double>[]> appended; /* when the line's write began */
    std::unique_ptr<std::atomic<uint64_t>[]> ends;   /* the log's size once it is in */
    std::atomic<size_t> count{0};                    /* lines appended so far */
};

static void append_line(latency_log* log, size_t seq)
{
    char text[160];
    int length = snprintf(text, sizeof text, "     dvi: bench line seq=%zu {Build Driver List} 12:00:00.000\r\n", seq);
    DWORD written;
    log->ends[seq] = log->size + (uint64_t)length;
    log->appended[seq] = now_ms();
    log->count = seq + 1;
    WriteFile(log->file, text, (DWORD)length, &written, NULL);
    log->size += (uint64_t)length;
}

/* The floor: a thread that does nothing but wait for a change notification
 * on the log's folder and see how far the log has grown. */
struct notification_floor {
    std::string folder, path;
    latency_log* log = nullptr;
    HANDLE stop = NULL;
    HANDLE thread = NULL;
    std::unique_ptr<std::atomic<double>[]> seen;
    size_t total = 0;
    bool watching = false;
};

static DWORD WINAPI watch_alone(void* param)
{
    notification_floor* floor = (notification_floor*)param;
    HANDLE change = FindFirstChangeNotificationA(floor->folder.c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    HANDLE file = CreateFileA(floor->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    floor->watching = change != INVALID_HANDLE_VALUE && file != INVALID_HANDLE_VALUE;
    size_t next = 0;
    HANDLE waits[2] = {floor->stop, change};
    while (floor->watching && WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        const double t = now_ms();
        FindNextChangeNotification(change);
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file, &size))
            break;
        while (next < floor->log->count && floor->log->ends[next] <= (uint64_t)size.QuadPart)
            floor->seen[next++] = t;
    }
    if (change != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(change);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return 0;
}

static bool arrived(const parent_end& end, size_t seq, DWORD limit_ms)
{
    double until = now_ms() + limit_ms;
    while (end.arrived[seq].load() < 0) {
        if (now_ms() > until)
            return false;
        Sleep(1);
    }
    return true;
}

struct latencies {
    std::vector<double> installer, floor;
};

static void take(const parent_end& end, const notification_floor& floor, const latency_log& log, size_t seq,
                 latencies* into)
{
    if (end.arrived[seq] >= 0)
        into->installer.push_back(end.arrived[seq] - log.appended[seq]);
    if (floor.seen[seq] >= 0)
        into->floor.push_back(floor.seen[seq] - log.appended[seq]);
}

static double reader_cpu_ms(HANDLE thread)
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user))
        return -1;
    auto ms = [](const FILETIME& t) { return (double)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) / 1e4; };
    return ms(kernel) + ms(user);
}

int main(int argc, char** argv)
{
    size_t line_count = 100000;
    DWORD interval_ms = 1;
    size_t flowing_count = 3000;
    size_t warm_up = 200;
    size_t quiet_samples = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--lines") == 0)
            line_count = strtoul(argv[i + 1], NULL, 10);
        else if (strcmp(argv[i], "--interval") == 0)
            interval_ms = strtoul(argv[i + 1], NULL, 10);
        else if (strcmp(argv[i], "--quiet-samples") == 0)
            quiet_samples = strtoul(argv[i + 1], NULL, 10);
    }

    parent_end end;
    if (!open_parent_end(&end)) {
        fprintf(stderr, "cannot open the pipe\n");
        return 1;
    }

    /* The real reader follows logs of its own under a WINDIR of its own:
     * one for the throughput, then a fresh one for the latency. */
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string windir = std::string(temp) + "tavrin-bench-" + std::to_string(GetCurrentProcessId());
    const std::string folder = windir + "\\inf";
    const std::string log_path = folder + "\\setupapi.dev.log";
    CreateDirectoryA(windir.c_str(), NULL);
    CreateDirectoryA(folder.c_str(), NULL);
    _putenv_s("WINDIR", windir.c_str());
    auto create_log = [&] {
        return CreateFileA(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    };

    printf("setup-log forwarding (ANSI code page %u), the parent reading as the library does\n\n", GetACP());
    forwarding_log flog;
    flog.file = create_log();
    HANDLE reader = start_syslog_reader(READER_READY_WAIT_MS);
    if (reader == NULL || WaitForSingleObject(g_ready_event, 0) != WAIT_OBJECT_0) {
        fprintf(stderr, "the reader does not follow %s\n", log_path.c_str());
        return 1;
    }
    const std::vector<std::string> lines = generate_lines(line_count);
    const int rounds = 3;
    const double cpu_before = reader_cpu_ms(reader);
    const throughput t = measure_throughput(&end, &flog, lines, rounds);
    const double cpu_ms = (reader_cpu_ms(reader) - cpu_before) / rounds;
    stop_syslog_reader(reader, 10000);
    close_syslog_reader(reader);
    CloseHandle(flog.file);

    const double mb = (double)t.log_bytes / 1e6;
    auto per_s = [&](int which) { return (double)t.lines / (t.ms[which] / 1000.0); };
    printf("throughput: %zu lines, %.1f MB of log in stretches of 10000 lines, the sum of each stretch's best of "
           "%d rounds%s\n",
           t.lines, mb, rounds, t.complete ? "" : " (SOME LINES DID NOT ARRIVE)");
    char batched[64];
    snprintf(batched, sizeof batched, "whole frames batched up to %lu KiB a write", FRAME_BATCH_MAX / 1024);
    const char* const names[SIDES] = {"the reader thread, from append to parent", batched, "one frame per write"};
    for (int which = 0; which < SIDES; which++)
        printf("  %-44s %10.0f lines/s  %7.2f MB/s  %8.1f ms\n", names[which], per_s(which),
               mb / (t.ms[which] / 1000.0), t.ms[which]);
    printf("  %-44s %10.2f\n", "ratio (reader / batched floor)", t.ms[BATCHED] / t.ms[INSTALLER]);
    printf("  %-44s %10.2f\n", "ratio (reader / one frame per write)", t.ms[FRAME_EACH] / t.ms[INSTALLER]);
    printf("  %-44s %10.1f ms a round (%.2f us a line)\n\n", "reader thread CPU", cpu_ms,
           cpu_ms * 1000.0 / (double)t.lines);
    fflush(stdout);

    /* Latency: a fresh log, the reader started again. */
    const size_t total = flowing_count + quiet_samples;
    latency_log log;
    log.file = create_log();
    log.appended.reset(new std::atomic<double>[total]);
    log.ends.reset(new std::atomic<uint64_t>[total]);
    end.arrived.reset(new std::atomic<double>[total]);
    notification_floor floor;
    floor.seen.reset(new std::atomic<double>[total]);
    for (size_t i = 0; i < total; i++) {
        log.appended[i] = -1;
        log.ends[i] = UINT64_MAX;
        end.arrived[i] = -1;
        floor.seen[i] = -1;
    }
    end.sequence_count = total;
    floor.folder = folder;
    floor.path = log_path;
    floor.log = &log;
    floor.total = total;
    floor.stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    floor.thread = CreateThread(NULL, 0, watch_alone, &floor, 0, NULL);
    reader = start_syslog_reader(READER_READY_WAIT_MS);
    if (reader == NULL || WaitForSingleObject(g_ready_event, 0) != WAIT_OBJECT_0) {
        fprintf(stderr, "the reader does not follow %s\n", log_path.c_str());
        return 1;
    }
    Sleep(200); /* the floor's notification is set up */

    for (size_t seq = 0; seq < flowing_count; seq++) {
        append_line(&log, seq);
        Sleep(interval_ms);
    }
    arrived(end, flowing_count - 1, 5000);
    Sleep(100);
    latencies flowing, quiet;
    for (size_t seq = warm_up; seq < flowing_count; seq++)
        take(end, floor, log, seq, &flowing);

    std::mt19937 random(7);
    for (size_t i = 0; i < quiet_samples; i++) {
        size_t seq = flowing_count + i;
        Sleep(std::uniform_int_distribution<DWORD>(1600, 2100)(random));
        append_line(&log, seq);
        arrived(end, seq, 5000);
        Sleep(20);
        take(end, floor, log, seq, &quiet);
    }
    SetEvent(floor.stop);
    WaitForSingleObject(floor.thread, 5000);
    CloseHandle(floor.thread);
    CloseHandle(floor.stop);

    printf("latency from append to arrival at the parent's end (floor: the notification alone%s):\n",
           floor.watching ? "" : ", WHICH COULD NOT BE SET UP");
    printf("  while lines flow (one every %lu ms, %zu lines)   reader p50 %6.2f ms  p99 %6.2f ms   floor p50 %6.2f "
           "ms  p99 %6.2f ms\n",
           interval_ms, flowing.installer.size(), percentile(flowing.installer, 50), percentile(flowing.installer, 99),
           percentile(flowing.floor, 50), percentile(flowing.floor, 99));
    printf("  after a quiet spell of 1.6 to 2.1 s (%zu lines)  reader p50 %6.2f ms  p99 %6.2f ms   floor p50 %6.2f "
           "ms  p99 %6.2f ms\n",
           quiet.installer.size(), percentile(quiet.installer, 50), percentile(quiet.installer, 99),
           percentile(quiet.floor, 50), percentile(quiet.floor, 99));

    /* The same figures as rows of bench/run's table. */
    printf("\n| setup-log forwarding throughput (the reader thread on a real log) | %.0f lines/s | %.0f lines/s "
           "(whole frames batched up to %lu KiB) | %.2f | >= 0.5 |\n",
           per_s(INSTALLER), per_s(BATCHED), FRAME_BATCH_MAX / 1024, t.ms[BATCHED] / t.ms[INSTALLER]);
    printf("| the same against one write per frame | %.0f lines/s | %.0f lines/s (one frame per write) | %.2f | "
           "reported |\n",
           per_s(INSTALLER), per_s(FRAME_EACH), t.ms[FRAME_EACH] / t.ms[INSTALLER]);
    printf("| append-to-arrival latency while lines flow | p50 %.2f ms, p99 %.2f ms | p50 %.2f ms, p99 %.2f ms "
           "(notification alone) | | p50 < 5 ms, p99 < 20 ms |\n",
           percentile(flowing.installer, 50), percentile(flowing.installer, 99), percentile(flowing.floor, 50),
           percentile(flowing.floor, 99));
    printf("| append-to-arrival latency after a quiet spell | p50 %.2f ms, p99 %.2f ms | p50 %.2f ms, p99 %.2f ms "
           "(notification alone) | | p50 < 5 ms, p99 < 20 ms |\n",
           percentile(quiet.installer, 50), percentile(quiet.installer, 99), percentile(quiet.floor, 50),
           percentile(quiet.floor, 99));

    stop_syslog_reader(reader, 5000);
    close_syslog_reader(reader);
    CloseHandle(log.file);
    DeleteFileA(log_path.c_str());
    RemoveDirectoryA(folder.c_str());
    RemoveDirectoryA(windir.c_str());
    close_parent_end(&end);
    return 0;
}
