/*
 * What the chunk forwarder's fuzz target sets up and reads back from the
 * stand-in platform: the ANSI code page (1252), the frames written to the
 * pipe, the heap blocks taken through malloc, and one call or allocation
 * made to fail.
 */
#ifndef TAVRIN_FUZZ_WINDOWS_STAND_IN_H
#define TAVRIN_FUZZ_WINDOWS_STAND_IN_H

#include <stdint.h>
#include <string>
#include <vector>

struct stand_in_frame {
    std::string bytes;
    bool after_fault; /* a call or allocation failed since the frame before */
};

struct stand_in_state {
    std::vector<stand_in_frame> frames;
    int fail_conversion = 0; /* the n-th conversion call (1-based) fails; 0: none */
    int fail_allocation = 0; /* the n-th malloc fails; 0: none */
    int conversions = 0;
    int allocations = 0;
    int live_blocks = 0; /* taken and not yet freed */
    bool counting = false;
    bool fault_pending = false;
};

extern stand_in_state g_stand_in;

/* The Unicode code point of a byte in code page 1252 (as Wine maps it). */
uint32_t cp1252_code_point(uint8_t byte);

/* UTF-8 of one code point below 0x110000. */
void append_utf8(std::string* out, uint32_t code_point);

#endif
