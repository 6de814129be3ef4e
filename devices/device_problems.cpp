/*
 * A device's problem in a few words, for a list a person reads. The words
 * follow Microsoft's Device Manager error messages (Code 1 to 57), short
 * enough for one column; the numbers are the CM_PROB_* codes of cfg.h.
 */
#include "device_list.h"

#include <windows.h>
#include <cfg.h>

namespace tavrin {

// Turns a device's state into a short phrase: a constant table pairs CM_PROB_* codes with words,
// one function looks a code up, and the other decides from the device's fields whether a lookup is
// needed at all. The lookup compares codes one by one, so rows may stand in any order and gaps in
// the numbering do no harm. Nothing here is modified after start-up, so calls share no changing
// state. Two codes share the words "being set up", so a phrase cannot be mapped back to its code.
static const struct {
    unsigned long code;
    const char* words;
} k_problems[] = {
    {CM_PROB_NOT_CONFIGURED, "not configured"},
    {CM_PROB_DEVLOADER_FAILED, "device loader failed"},
    {CM_PROB_OUT_OF_MEMORY, "out of memory"},
    {CM_PROB_ENTRY_IS_WRONG_TYPE, "wrong entry type"},
    {CM_PROB_LACKED_ARBITRATOR, "no resource arbitrator"},
    {CM_PROB_BOOT_CONFIG_CONFLICT, "boot configuration conflict"},
    {CM_PROB_FAILED_FILTER, "filter driver failed"},
    {CM_PROB_DEVLOADER_NOT_FOUND, "device loader not found"},
    {CM_PROB_INVALID_DATA, "invalid hardware id"},
    {CM_PROB_FAILED_START, "failed to start"},
    {CM_PROB_LIAR, "device failed"},
    {CM_PROB_NORMAL_CONFLICT, "resource conflict"},
    {CM_PROB_NOT_VERIFIED, "resources not verified"},
    {CM_PROB_NEED_RESTART, "restart needed"},
    {CM_PROB_REENUMERATION, "re-enumeration problem"},
    {CM_PROB_PARTIAL_LOG_CONF, "resources not all identified"},
    {CM_PROB_UNKNOWN_RESOURCE, "unknown resource type"},
    {CM_PROB_REINSTALL, "driver must be reinstalled"},
    {CM_PROB_REGISTRY, "registry entry broken"},
    {CM_PROB_VXDLDR, "VxD loader failed"},
    {CM_PROB_WILL_BE_REMOVED, "being removed"},
    {CM_PROB_DISABLED, "disabled"},
    {CM_PROB_DEVLOADER_NOT_READY, "device loader not ready"},
    {CM_PROB_DEVICE_NOT_THERE, "not present or not working"},
    {CM_PROB_MOVED, "being set up"},
    {CM_PROB_TOO_EARLY, "being set up"},
    {CM_PROB_NO_VALID_LOG_CONF, "no valid resources"},
    {CM_PROB_FAILED_INSTALL, "no driver installed"},
    {CM_PROB_HARDWARE_DISABLED, "disabled by its firmware"},
    {CM_PROB_CANT_SHARE_IRQ, "interrupt cannot be shared"},
    {CM_PROB_FAILED_ADD, "driver could not be loaded"},
    {CM_PROB_DISABLED_SERVICE, "driver service disabled"},
    {CM_PROB_TRANSLATION_FAILED, "resource translation failed"},
    {CM_PROB_NO_SOFTCONFIG, "needs manual configuration"},
    {CM_PROB_BIOS_TABLE, "firmware table missing"},
    {CM_PROB_IRQ_TRANSLATION_FAILED, "interrupt translation failed"},
    {CM_PROB_FAILED_DRIVER_ENTRY, "driver failed to initialise"},
    {CM_PROB_DRIVER_FAILED_PRIOR_UNLOAD, "previous driver still loaded"},
    {CM_PROB_DRIVER_FAILED_LOAD, "driver missing or corrupt"},
    {CM_PROB_DRIVER_SERVICE_KEY_INVALID, "driver service key broken"},
    {CM_PROB_LEGACY_SERVICE_NO_DEVICES, "driver found no hardware"},
    {CM_PROB_DUPLICATE_DEVICE, "duplicate device"},
    {CM_PROB_FAILED_POST_START, "stopped after reporting a problem"},
    {CM_PROB_HALTED, "stopped by an application"},
    {CM_PROB_PHANTOM, "not connected"},
    {CM_PROB_SYSTEM_SHUTDOWN, "unavailable while shutting down"},
    {CM_PROB_HELD_FOR_EJECT, "prepared for removal"},
    {CM_PROB_DRIVER_BLOCKED, "driver blocked"},
    {CM_PROB_REGISTRY_TOO_LARGE, "registry too large"},
    {CM_PROB_SETPROPERTIES_FAILED, "properties could not be set"},
    {CM_PROB_WAITING_ON_DEPENDENCY, "waiting for another device"},
    {CM_PROB_UNSIGNED_DRIVER, "driver signature not verified"},
    {CM_PROB_USED_BY_DEBUGGER, "reserved for the kernel debugger"},
    {CM_PROB_DEVICE_RESET, "failed and is being reset"},
    {CM_PROB_CONSOLE_LOCKED, "waiting for the console to unlock"},
    {CM_PROB_NEED_CLASS_CONFIG, "waiting for its class to be set up"},
    {CM_PROB_GUEST_ASSIGNMENT_FAILED, "could not be given to a guest"},
};

// The result points at a string literal in the table: it stays valid for the whole run, and the
// caller must not free it.
const char* problem_code_words(unsigned long problem)
{
    // The first match wins, so a second row for the same code would have no effect.
    for (const auto& p : k_problems)
        if (p.code == problem)
            return p.words;
    // 0 ends here too, as no row holds it; callers must test for NULL before making a std::string
    // of the result.
    return NULL;
}

// The tests go from the least known state to the most exact one, and the first that applies
// decides. A present device with a known status and problem 28 (CM_PROB_FAILED_INSTALL) passes all
// three and gives "no driver installed".
std::string problem_words(const listed_device& device)
{
    // Comes first, so a device that is not attached reads the same whatever its status and problem
    // fields hold.
    if (!device.present)
        return "not present";
    // Must precede the test for 0: problem starts as 0, so a device whose status was not read
    // would otherwise be reported as "none".
    if (!device.status_known)
        return "status unknown";
    // Without this, 0 would find no row and come out as "problem code 0".
    if (device.problem == 0)
        return "none";
    // A code without a row still shows its number, in decimal: 9999 gives "problem code 9999".
    const char* words = problem_code_words(device.problem);
    return words != NULL ? std::string(words) : "problem code " + std::to_string(device.problem);
}

} // namespace tavrin
