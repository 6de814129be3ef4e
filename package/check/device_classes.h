/*
 * The device setup classes Windows defines itself, by name and GUID, for
 * checking an INF's Class against its ClassGuid without asking the machine
 * (a class Windows defines is registered only once a device of it was
 * installed, and Wine registers few).
 */
#ifndef TAVRIN_PACKAGE_DEVICE_CLASSES_H
#define TAVRIN_PACKAGE_DEVICE_CLASSES_H

#include <string>

namespace tavrin {

/* The GUID of the system-defined class name ("{4d36e978-...}", lower
 * case), or NULL when Windows defines no class of that name. */
const wchar_t* system_class_guid(const std::wstring& name);

/* The name of the system-defined class with guid (any case), or NULL. */
const wchar_t* system_class_name(const std::wstring& guid);

} // namespace tavrin

#endif
