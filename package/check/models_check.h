/*
 * The check of the models for amd64 (models_check.cpp).
 */
#ifndef TAVRIN_PACKAGE_MODELS_CHECK_H
#define TAVRIN_PACKAGE_MODELS_CHECK_H

#include "check_context.h"

#include <string>
#include <vector>

namespace tavrin {

/* An install section that the amd64 install runs, as Windows picks its
 * decoration, and the models section that named it. */
struct install_use {
    std::wstring section; /* "usbsamp.Dev.NT" */
    std::wstring named_in; /* "IntelOSR.NTamd64.10.0...16299"; "" for a DefaultInstall */
};

/* The models (or, for a primitive INF, the DefaultInstall sections) for
 * amd64, the Windows versions they serve, and the hardware id. Returns
 * the install sections the amd64 install runs. */
std::vector<install_use> check_models(const check_context& c);

/* The hardware ids that the lines of the models sections for amd64 list
 * with an install section that is there, in the INF's order, each once
 * (compared without case), as SetupAPI reads them. None for a primitive
 * INF. Findings go to c's findings as check_models makes them. When
 * first_device is not null it receives the device description of the
 * first such line ("" for none). */
std::vector<std::wstring> amd64_hardware_ids(const check_context& c, std::wstring* first_device = nullptr);

} // namespace tavrin

#endif
