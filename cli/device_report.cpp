/* The device list for people and for programs; see device_report.h. */
#include "device_report.h"

#include "json_lines.h"

#include <string.h>

#include <vector>

namespace tavrin {

static const size_t WIDTH = 80;
static const size_t LABEL = 12; /* the label column: "compatible  " */

static bool has_revision(const std::string& id)
{
    return id.find("&REV_") != std::string::npos || id.find("&rev_") != std::string::npos;
}

std::string id_to_copy(const tavrin_device& d)
{
    for (size_t i = 0; i < d.hardware_id_count; i++)
        if (!has_revision(d.hardware_ids[i]))
            return d.hardware_ids[i];
    return d.hardware_id_count > 0 ? d.hardware_ids[0] : "";
}

/* Characters on the console: UTF-8 lead bytes. */
static size_t columns(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += ((unsigned char)c & 0xC0) != 0x80;
    return n;
}

/* "label       item  item" lines, wrapped before an item that would pass
 * the width; an item wider than the rest of a line gets a line alone. */
static std::string labelled(const std::string& indent, const char* label, const std::vector<std::string>& items,
                            const char* separator = "  ")
{
    std::string head = indent + label;
    head.resize(indent.size() + LABEL, ' ');
    const std::string hang(head.size(), ' ');
    std::string out, line = head;
    bool first = true;
    for (const std::string& item : items) {
        if (!first && columns(line) + strlen(separator) + columns(item) > WIDTH) {
            out += line + "\n";
            line = hang + item;
        } else {
            line += (first ? "" : separator) + item;
        }
        first = false;
    }
    return out + line + "\n";
}

/* A text for people, wrapped at its spaces. */
static std::string labelled_text(const std::string& indent, const char* label, const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return labelled(indent, label, words, " ");
}

static std::vector<std::string> texts(const char* const* list, size_t count, const std::string& leave_out)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < count; i++)
        if (list[i] != leave_out)
            out.push_back(list[i]);
    return out;
}

static std::string driver_words(const tavrin_device& d)
{
    if (!d.has_driver)
        return "none";
    std::string words;
    for (const char* part : {d.driver_inf, d.driver_provider, d.driver_version, d.driver_date})
        if (part[0] != '\0')
            words += (words.empty() ? "" : ", ") + std::string(part);
    return words.empty() ? "installed (no details recorded)" : words;
}

std::string device_text(const tavrin_device& d)
{
    const std::string indent = d.parent_id[0] != '\0' ? "  " : "";
    const std::string inner = indent + "  ";
    const std::string id = id_to_copy(d);
    const std::string name = d.bus_description[0] != '\0' ? d.bus_description : d.description;
    std::string out;
    const std::string head = indent + (id.empty() ? std::string("(no hardware id)") : id);
    if (name.empty())
        out += head + "\n";
    else if (columns(head) + 2 + columns(name) <= WIDTH)
        out += head + "  " + name + "\n";
    else
        out += head + "\n" + labelled_text(inner, "name", name);
    out += labelled(inner, "instance", {d.instance_id});
    const std::vector<std::string> others = texts(d.hardware_ids, d.hardware_id_count, id);
    if (!others.empty())
        out += labelled(inner, "other ids", others);
    if (d.compatible_id_count > 0)
        out += labelled(inner, "compatible", texts(d.compatible_ids, d.compatible_id_count, ""));
    if (d.bus_description[0] != '\0' && d.description[0] != '\0')
        out += labelled_text(inner, "description", d.description);
    if (d.device_class[0] != '\0')
        out += labelled(inner, "class", {d.device_class});
    out += labelled(inner, "driver", {driver_words(d)});
    if (d.service[0] != '\0')
        out += labelled(inner, "service", {d.service});
    out += labelled(inner, "problem", {d.problem_text});
    if (d.interface_count > 0)
        out += labelled(inner, "interfaces", {std::to_string(d.interface_count) + " (below)"});
    return out;
}

std::string device_count_text(int devices, bool all)
{
    if (devices == 0)
        return all ? "No USB device is attached or remembered." : "No USB device is attached.";
    return std::to_string(devices) + (devices == 1 ? " USB device" : " USB devices") +
           (all ? " attached or remembered." : " attached.");
}

static void add_text_or_null(std::string* object, const char* name, const char* value)
{
    if (value[0] == '\0')
        json_add_null(object, name);
    else
        json_add_string(object, name, value);
}

static void add_list(std::string* object, const char* name, const char* const* list, size_t count)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < count; i++)
        items.push_back(list[i]);
    json_add_string_array(object, name, items);
}

std::string device_json(const tavrin_device& d, long long ms)
{
    std::string object = json_begin("device", ms);
    json_add_string(&object, "instance_id", d.instance_id);
    json_add_string(&object, "hardware_id", id_to_copy(d));
    add_list(&object, "hardware_ids", d.hardware_ids, d.hardware_id_count);
    add_list(&object, "compatible_ids", d.compatible_ids, d.compatible_id_count);
    add_text_or_null(&object, "description", d.description);
    add_text_or_null(&object, "bus_description", d.bus_description);
    add_text_or_null(&object, "manufacturer", d.manufacturer);
    add_text_or_null(&object, "class", d.device_class);
    json_add_bool(&object, "present", d.present != 0);
    json_add_bool(&object, "has_driver", d.has_driver != 0);
    add_text_or_null(&object, "driver_inf", d.driver_inf);
    add_text_or_null(&object, "driver_provider", d.driver_provider);
    add_text_or_null(&object, "driver_version", d.driver_version);
    add_text_or_null(&object, "driver_date", d.driver_date);
    add_text_or_null(&object, "service", d.service);
    if (d.status_known)
        json_add_number(&object, "problem_code", (long long)d.problem);
    else
        json_add_null(&object, "problem_code");
    json_add_string(&object, "problem_text", d.problem_text);
    add_text_or_null(&object, "parent", d.parent_id);
    if (d.interface_number >= 0)
        json_add_number(&object, "interface", d.interface_number);
    else
        json_add_null(&object, "interface");
    json_add_number(&object, "interfaces", (long long)d.interface_count);
    return object;
}

} // namespace tavrin
