/*
 * Setup-log forwarding benchmark; prints its figures, checks nothing.
 *
 * Throughput: a large generated setup log through the real forwarder into
 * a pipe like the parent's, against the same frames written as bare
 * overlapped writes that share one event, with no conversion: the floor
 * that one write per message allows. For comparison also the same bare
 * writes with an event created and closed for each (as the channel once
 * wrote), and the frames through the channel's send_frame.
 * Latency: the real reader thread follows a log that a thread of ours
 * appends to, and each line's time from its append to its arrival at the
 * parent's end is taken while lines keep coming and after quiet spells.
 *
 *   syslog_forwarding_bench [--lines N] [--interval MS] [--quiet-samples N]
 */
#include "conversation.h"
#include "core/pipe_channel.h"
#include "frame_decoder.h"
#include "syslog/chunk_forwarder.h"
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

/* ---- The parent's end: a thread that reads and decodes everything. ---- */

struct parent_end {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE thread = NULL;
    std::atomic<uint64_t> bytes{0};
    /* arrival time of the line "seq=N", for the latency runs */
    std::unique_ptr<std::atomic<double>[]> arrived;
    std::atomic<size_t> sequence_count{0};
};

static DWORD WINAPI read_parent_end(void* param)
{
    parent_end* end = (parent_end*)param;
    frame_decoder decoder;
    std::vector<frame> frames;
    std::vector<uint8_t> buffer(1 << 16);
    DWORD got;
    while (ReadFile(end->server, buffer.data(), (DWORD)buffer.size(), &got, NULL) && got > 0) {
        if (end->sequence_count > 0) {
            frames.clear();
            decode_frames(&decoder, buffer.data(), got, &frames);
            double t = now_ms();
            for (const frame& f : frames) {
                size_t at = f.text.find("seq=");
                if (f.type != FRAME_SYSLOG || at == std::string::npos)
                    continue;
                size_t seq = strtoul(f.text.c_str() + at + 4, NULL, 10);
                if (seq < end->sequence_count)
                    end->arrived[seq] = t;
            }
        }
        end->bytes += got;
    }
    return 0;
}

/* A pipe like the parent's (byte mode, 64 KiB buffers) with g_pipe as the
 * installer's overlapped end. */
static bool open_parent_end(parent_end* end)
{
    char name[96];
    snprintf(name, sizeof name, "\\\\.\\pipe\\tavrin-bench-%lu", GetCurrentProcessId());
    end->server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                   65536, 65536, 0, NULL);
    if (end->server == INVALID_HANDLE_VALUE)
        return false;
    g_pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, NULL);
    if (g_pipe == INVALID_HANDLE_VALUE)
        return false;
    end->thread = CreateThread(NULL, 0, read_parent_end, end, 0, NULL);
    return end->thread != NULL;
}

static void close_parent_end(parent_end* end)
{
    close_pipe();
    WaitForSingleObject(end->thread, 10000);
    CloseHandle(end->thread);
    CloseHandle(end->server);
}

static void wait_for_bytes(const parent_end& end, uint64_t total)
{
    while (end.bytes < total)
        Sleep(0);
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

/* ---- Throughput ---- */

struct throughput {
    double forwarder_ms = 1e300;
    double shared_event_ms = 1e300; /* bare overlapped writes sharing one event: the floor */
    double event_each_ms = 1e300;   /* bare writes, an event created and closed for each */
    double channel_ms = 1e300;      /* the frames through send_frame */
};

/* One bare overlapped write of a frame, waited for on event. */
static void write_raw(HANDLE event, const char* frame, DWORD length)
{
    OVERLAPPED ov;
    DWORD written;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = event;
    if (!WriteFile(g_pipe, frame, length, NULL, &ov) && GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(g_pipe, &ov, &written, TRUE);
}

/* The same with an event of its own, made and closed around the write. */
static void write_with_own_event(const char* frame, DWORD length)
{
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    write_raw(event, frame, length);
    CloseHandle(event);
}

/* One stretch of the log, set out for each side. */
struct stretch {
    std::string log;            /* the lines with their CR LF, for the forwarder */
    std::string frames;         /* type byte, text, NUL per line, for the writes */
    std::vector<size_t> starts; /* where each frame begins, and the end */
    uint64_t forwarded_size = 0; /* what the forwarder writes: UTF-8 is longer */
};

static stretch set_out(const std::vector<std::string>& lines, size_t from, size_t to)
{
    stretch s;
    for (size_t i = from; i < to; i++) {
        const std::string& line = lines[i];
        s.log += line + "\r\n";
        s.starts.push_back(s.frames.size());
        s.frames += '\x01';
        s.frames += line;
        s.frames += '\0';
        int units = MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, NULL, 0);
        std::wstring wide(units, L'\0');
        MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, &wide[0], units);
        s.forwarded_size += (uint64_t)WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, NULL, 0, NULL, NULL) + 1;
    }
    s.starts.push_back(s.frames.size());
    return s;
}

enum side { FORWARDER, SHARED_EVENT, EVENT_EACH, CHANNEL, SIDES };

/* The time one side takes for a stretch, until the parent's end has read it all. */
static double time_side(parent_end* end, const stretch& s, side which, std::vector<char>* block)
{
    const size_t frame_count = s.starts.size() - 1;
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (which == FORWARDER)
        memcpy(block->data(), s.log.c_str(), s.log.size() + 1);
    const uint64_t before = end->bytes;
    const double t0 = now_ms();
    switch (which) {
    case FORWARDER:
        forward_syslog_chunk(block->data(), (uint32_t)s.log.size(), NULL);
        break;
    case SHARED_EVENT:
        for (size_t i = 0; i < frame_count; i++)
            write_raw(event, s.frames.data() + s.starts[i], (DWORD)(s.starts[i + 1] - s.starts[i]));
        break;
    case EVENT_EACH:
        for (size_t i = 0; i < frame_count; i++)
            write_with_own_event(s.frames.data() + s.starts[i], (DWORD)(s.starts[i + 1] - s.starts[i]));
        break;
    default:
        for (size_t i = 0; i < frame_count; i++)
            send_frame(s.frames.data() + s.starts[i], (DWORD)(s.starts[i + 1] - s.starts[i]));
        break;
    }
    wait_for_bytes(*end, before + (which == FORWARDER ? s.forwarded_size : s.frames.size()));
    const double ms = now_ms() - t0;
    CloseHandle(event);
    return ms;
}

/* The machine is shared, and its load comes and goes: the log is cut into
 * stretches, every side runs every stretch in each round, in an order that
 * turns from stretch to stretch, and each side's time is the sum of its
 * best time for each stretch. */
static void measure_throughput(parent_end* end, const std::vector<std::string>& lines, int rounds, throughput* best,
                               size_t* log_bytes)
{
    const size_t STRETCH_LINES = 5000;
    std::vector<stretch> stretches;
    for (size_t from = 0; from < lines.size(); from += STRETCH_LINES)
        stretches.push_back(set_out(lines, from, std::min(lines.size(), from + STRETCH_LINES)));
    *log_bytes = 0;
    size_t longest = 0;
    for (const stretch& s : stretches) {
        *log_bytes += s.log.size();
        longest = std::max(longest, s.log.size());
    }
    std::vector<char> block(longest + 1);

    std::vector<std::vector<double>> fastest(SIDES, std::vector<double>(stretches.size(), 1e300));
    for (int round = 0; round < rounds; round++)
        for (size_t k = 0; k < stretches.size(); k++)
            for (int turn = 0; turn < SIDES; turn++) {
                const side which = (side)((round + k + turn) % SIDES);
                fastest[which][k] = std::min(fastest[which][k], time_side(end, stretches[k], which, &block));
            }
    double* totals[SIDES] = {&best->forwarder_ms, &best->shared_event_ms, &best->event_each_ms, &best->channel_ms};
    for (int which = 0; which < SIDES; which++) {
        *totals[which] = 0;
        for (double ms : fastest[which])
            *totals[which] += ms;
    }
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

struct latency_log {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::vector<double> appended;
};

static void append_line(latency_log* log, size_t seq)
{
    char text[160];
    int length = snprintf(text, sizeof text, "     dvi: bench line seq=%zu {Build Driver List} 12:00:00.000\r\n", seq);
    DWORD written;
    WriteFile(log->file, text, (DWORD)length, &written, NULL);
    log->appended[seq] = now_ms();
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

int main(int argc, char** argv)
{
    size_t line_count = 50000;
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
    end.sequence_count = 0;
    if (!open_parent_end(&end)) {
        fprintf(stderr, "cannot open the pipe\n");
        return 1;
    }

    printf("setup-log forwarding (ANSI code page %u)\n\n", GetACP());
    std::vector<std::string> lines = generate_lines(line_count);
    throughput best;
    size_t log_bytes = 0;
    const int rounds = 3;
    measure_throughput(&end, lines, rounds, &best, &log_bytes);
    double mb = (double)log_bytes / 1e6;
    printf("throughput: %zu lines, %.1f MB of log, the sum of each stretch's best of %d rounds\n", lines.size(), mb,
           rounds);
    const struct {
        const char* what;
        double ms;
    } sides[] = {
        {"forwarder", best.forwarder_ms},
        {"bare writes sharing one event", best.shared_event_ms},
        {"bare writes, an event each", best.event_each_ms},
        {"the frames through send_frame", best.channel_ms},
    };
    for (const auto& side : sides)
        printf("  %-40s %9.0f lines/s  %6.2f MB/s\n", side.what, lines.size() / (side.ms / 1000.0),
               mb / (side.ms / 1000.0));
    printf("  %-40s %9.2f\n", "ratio (forwarder / sharing one event)", best.shared_event_ms / best.forwarder_ms);
    printf("  %-40s %9.2f\n\n", "ratio (forwarder / an event each)", best.event_each_ms / best.forwarder_ms);
    fflush(stdout);

    /* The real reader follows a log of its own under a WINDIR of its own. */
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string windir = std::string(temp) + "tavrin-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(windir.c_str(), NULL);
    CreateDirectoryA((windir + "\\inf").c_str(), NULL);
    std::string log_path = windir + "\\inf\\setupapi.dev.log";
    latency_log log;
    log.file = CreateFileA(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    _putenv_s("WINDIR", windir.c_str());

    const size_t total = flowing_count + quiet_samples;
    log.appended.assign(total, -1);
    end.arrived.reset(new std::atomic<double>[total]);
    for (size_t i = 0; i < total; i++)
        end.arrived[i] = -1;
    end.sequence_count = total;

    HANDLE reader = start_syslog_reader(READER_READY_WAIT_MS);
    if (reader == NULL || WaitForSingleObject(g_ready_event, 0) != WAIT_OBJECT_0) {
        fprintf(stderr, "the reader does not follow %s\n", log_path.c_str());
        return 1;
    }

    for (size_t seq = 0; seq < flowing_count; seq++) {
        append_line(&log, seq);
        Sleep(interval_ms);
    }
    arrived(end, flowing_count - 1, 5000);
    std::vector<double> flowing;
    for (size_t seq = warm_up; seq < flowing_count; seq++)
        if (end.arrived[seq] >= 0)
            flowing.push_back(end.arrived[seq] - log.appended[seq]);

    std::mt19937 random(7);
    std::vector<double> quiet;
    for (size_t i = 0; i < quiet_samples; i++) {
        size_t seq = flowing_count + i;
        Sleep(std::uniform_int_distribution<DWORD>(1600, 2100)(random));
        append_line(&log, seq);
        if (arrived(end, seq, 5000))
            quiet.push_back(end.arrived[seq] - log.appended[seq]);
    }

    printf("latency from append to arrival at the parent's end:\n");
    printf("  while lines flow (one every %lu ms, %zu lines)      p50 %6.1f ms   p99 %6.1f ms\n", interval_ms,
           flowing.size(), percentile(flowing, 50), percentile(flowing, 99));
    printf("  after a quiet spell of 1.6 to 2.1 s (%zu lines)     p50 %6.1f ms   p99 %6.1f ms\n", quiet.size(),
           percentile(quiet, 50), percentile(quiet, 99));

    /* The same figures as rows of bench/run's table. */
    printf("\n| setup-log forwarding throughput | %.0f lines/s | %.0f lines/s (bare writes sharing one event) | %.2f | "
           ">= 0.9 |\n",
           lines.size() / (best.forwarder_ms / 1000.0), lines.size() / (best.shared_event_ms / 1000.0),
           best.shared_event_ms / best.forwarder_ms);
    printf("| the same against writes that make an event each (the old comparison) | %.0f lines/s | %.0f lines/s "
           "(bare writes, an event each) | %.2f | reported |\n",
           lines.size() / (best.forwarder_ms / 1000.0), lines.size() / (best.event_each_ms / 1000.0),
           best.event_each_ms / best.forwarder_ms);
    printf("| append-to-arrival latency while lines flow | p50 %.1f ms, p99 %.1f ms | | | p50 < 20 ms |\n",
           percentile(flowing, 50), percentile(flowing, 99));
    printf("| append-to-arrival latency after a quiet spell | p50 %.1f ms, p99 %.1f ms | | | p99 < 600 ms |\n",
           percentile(quiet, 50), percentile(quiet, 99));

    stop_syslog_reader(reader, 5000);
    close_syslog_reader(reader);
    CloseHandle(log.file);
    DeleteFileA(log_path.c_str());
    RemoveDirectoryA((windir + "\\inf").c_str());
    RemoveDirectoryA(windir.c_str());
    close_parent_end(&end);
    return 0;
}
