/*
 * The rows the benchmarks of tavrin-install print into bench/run's one
 * table: a figure's median beside its baseline's, in milliseconds, with
 * their ratio; the target is "reported" (nothing is asserted).
 */
#ifndef TAVRIN_BENCH_BENCH_ROWS_H
#define TAVRIN_BENCH_BENCH_ROWS_H

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

namespace tavrin {

/* The median of the figures (the upper middle one of an even count); 0
 * for none. */
inline double median_of(std::vector<double> figures)
{
    if (figures.empty())
        return 0;
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

/* The count of runs an argument gives ("7"); -1 for anything but a
 * number from 1 to 1000. */
inline int runs_argument(const char* text)
{
    char* end = NULL;
    const long runs = strtol(text, &end, 10);
    return end != text && *end == '\0' && runs >= 1 && runs <= 1000 ? (int)runs : -1;
}

/* "| figure | A ms | B ms | A/B | reported |" of the two medians. */
inline void print_ms_row(const char* figure, const std::vector<double>& measured, const std::vector<double>& baseline)
{
    const double a = median_of(measured), b = median_of(baseline);
    char ratio[32] = "";
    if (b > 0)
        (void)snprintf(ratio, sizeof ratio, "%.2f", a / b);
    printf("| %s | %.1f ms | %.1f ms | %s | reported |\n", figure, a, b, ratio);
    (void)fflush(stdout);
}

} // namespace tavrin

#endif
