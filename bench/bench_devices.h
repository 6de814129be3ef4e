/*
 * The USB devices the device-list benchmark puts into the Wine prefix (Wine
 * has none of its own), as the USB hub driver would report them: single
 * devices, and composite devices whose interfaces (USB\VID_x&PID_y&MI_nn)
 * follow them, each with its hardware and compatible ids; most with a
 * driver recorded in their driver key as Windows records one (INF,
 * provider, version, date). Every id is under VID 1209, PID B0xx, so
 * nothing else in the prefix is ever touched: removal goes by these ids.
 */
#ifndef TAVRIN_BENCH_BENCH_DEVICES_H
#define TAVRIN_BENCH_BENCH_DEVICES_H

#include <stddef.h>
#include <string>

namespace tavrin {

/* The most device nodes make_bench_devices makes. */
const size_t BENCH_DEVICES_MAX = 64;

/* Makes the first count nodes of the bench's fixed set (at most
 * BENCH_DEVICES_MAX), those left from an earlier run removed first. False
 * with *error when one could not be made; then the ones made so far stay
 * for remove_bench_devices. */
bool make_bench_devices(size_t count, std::string* error);

/* What the first count nodes are, for a row's text: "37 devices, 9 of
 * them composite with 27 interfaces (64 nodes), 46 with a driver". */
std::string bench_devices_text(size_t count);

/* Removes every node of the set that is there, with its driver key. False
 * with *error when one stays. */
bool remove_bench_devices(std::string* error);

} // namespace tavrin

#endif
