/*
 * The published name of a package in the driver store ("oem3.inf"): what
 * Windows calls the copy of the INF in its INF folder, and what a removal
 * names. After a staging SetupCopyOEMInfW gives it; after a driver update,
 * which names nothing, it is looked up here.
 */
#ifndef TAVRIN_SYSTEM_PUBLISHED_INF_H
#define TAVRIN_SYSTEM_PUBLISHED_INF_H

#include <stddef.h>

/* The published INF's path for the package whose INF is inf_path (UTF-8),
 * now in the driver store, into out (size bytes). Returns 1, or 0 when it
 * cannot be learnt. */
int published_inf_of(const char* inf_path, char* out, size_t size);

#endif
