/*
 * The setup-log lines the stand-in newdev writes for "generate=N", and what
 * a parent must receive for each: line i of n (from 1) names its number
 * and the count, so a reader can tell a lost, doubled or reordered line
 * from a torn one; its length varies with i, and every seventh line holds
 * the ANSI byte 0xE9, which arrives as UTF-8 C3 A9.
 */
#ifndef TAVRIN_TESTS_GENERATED_LINES_H
#define TAVRIN_TESTS_GENERATED_LINES_H

#include <stdio.h>
#include <string.h>

const size_t GENERATED_LINE_MAX = 128;

/* Line i of n in the log's ANSI code page, without its line end. */
inline void generated_line(unsigned i, unsigned n, char* out, size_t size)
{
    char filler[64];
    unsigned length = i % 48;
    for (unsigned k = 0; k < length; k++)
        filler[k] = (char)('a' + (i + k) % 26);
    filler[length] = '\0';
    snprintf(out, size, "     gen: line %u of %u%s %s", i, n, i % 7 == 0 ? " caf\xE9" : "", filler);
}

/* The same line as the parent receives it, in UTF-8 (code page 1252). */
inline void generated_line_utf8(unsigned i, unsigned n, char* out, size_t size)
{
    char ansi[GENERATED_LINE_MAX];
    char* e9;
    generated_line(i, n, ansi, sizeof ansi);
    e9 = strchr(ansi, '\xE9');
    if (e9 == NULL) {
        snprintf(out, size, "%s", ansi);
        return;
    }
    *e9 = '\0';
    snprintf(out, size, "%s\xC3\xA9%s", ansi, e9 + 1);
}

/* Byte k of the line of n bytes that the stand-in newdev writes for
 * "long_lines": letters that vary with both, so that a line cut in the
 * wrong place, shifted or joined with another shows. */
inline char long_line_byte(unsigned long long n, unsigned long long k)
{
    return (char)('a' + (k * 7 + n) % 26);
}

#endif
