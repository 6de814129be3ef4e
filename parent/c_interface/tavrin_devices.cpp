/*
 * The C interface's device list: the device module's list, each device
 * copied into a tavrin_device whose texts point into it, given to the
 * caller's callback. The whole list is read before the first callback, so
 * a callback that takes its time holds no SetupAPI list open, and nothing
 * is thrown across.
 */
#include <tavrin/parent.h>

#include "parent/c_interface/c_struct.h"
#include "devices/device_list.h"

#include <windows.h>

#include <string.h>
#include <new>

using namespace tavrin;

/* Documented among the system error codes; MinGW's winerror.h lacks it. */
#ifndef ERROR_UNHANDLED_EXCEPTION
#define ERROR_UNHANDLED_EXCEPTION 574L
#endif

namespace {

struct thrown_by_callback {};

/* The id lists as the C struct points to them. */
std::vector<const char*> pointers(const std::vector<std::string>& texts)
{
    std::vector<const char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts)
        out.push_back(t.c_str());
    out.push_back(NULL);
    return out;
}

/* Each device to on_device; the count given. */
int give_devices(const std::vector<listed_device>& devices, int (*on_device)(void*, const tavrin_device*),
                 void* context)
{
    int given = 0;
    for (const listed_device& d : devices) {
        const std::vector<const char*> hardware = pointers(d.hardware_ids);
        const std::vector<const char*> compatible = pointers(d.compatible_ids);
        const std::string problem = problem_words(d);
        tavrin_device c;
        memset(&c, 0, sizeof c);
        c.size = sizeof c;
        c.instance_id = d.instance_id.c_str();
        c.hardware_ids = hardware.data();
        c.hardware_id_count = d.hardware_ids.size();
        c.compatible_ids = compatible.data();
        c.compatible_id_count = d.compatible_ids.size();
        c.description = d.description.c_str();
        c.bus_description = d.bus_description.c_str();
        c.manufacturer = d.manufacturer.c_str();
        c.device_class = d.device_class.c_str();
        c.present = d.present ? 1 : 0;
        c.has_driver = d.has_driver ? 1 : 0;
        c.driver_inf = d.driver.inf.c_str();
        c.driver_provider = d.driver.provider.c_str();
        c.driver_version = d.driver.version.c_str();
        c.driver_date = d.driver.date.c_str();
        c.service = d.service.c_str();
        c.status_known = d.status_known ? 1 : 0;
        c.status = d.status;
        c.problem = d.problem;
        c.problem_text = problem.c_str();
        c.parent_id = d.composite_parent.c_str();
        c.interface_number = d.interface_number;
        c.interface_count = d.interface_count;
        int stop = 0;
        try {
            stop = on_device(context, &c);
        } catch (...) {
            throw thrown_by_callback();
        }
        given++;
        if (stop != 0)
            break;
    }
    return given;
}

} // namespace

extern "C" {

void tavrin_device_list_options_init(tavrin_device_list_options* options, size_t size)
{
    init_sized(options, size);
}

int tavrin_list_devices(const tavrin_device_list_options* options,
                        int (*on_device)(void* context, const tavrin_device* device), void* context)
{
    if (options == NULL || !HOLDS(options->size, tavrin_device_list_options, enumerator) || on_device == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    try {
        device_list_options o;
        o.not_present = options->all != 0;
        const char* enumerator = options->enumerator;
        if (enumerator != NULL && strcmp(enumerator, "*") == 0) {
            o.enumerator.clear();
        } else if (enumerator != NULL && enumerator[0] != '\0') {
            int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, enumerator, -1, NULL, 0);
            if (n <= 1) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return -1;
            }
            std::wstring name((size_t)n, L'\0');
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, enumerator, -1, name.data(), n);
            name.resize((size_t)n - 1);
            o.enumerator = name;
        }
        std::vector<listed_device> devices;
        std::string error;
        if (!list_devices(o, &devices, &error)) {
            DWORD code = GetLastError();
            SetLastError(code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE);
            return -1;
        }
        int given = give_devices(devices, on_device, context);
        SetLastError(ERROR_SUCCESS);
        return given;
    } catch (const thrown_by_callback&) {
        SetLastError(ERROR_UNHANDLED_EXCEPTION);
        return -1;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
}

} // extern "C"
