/* JSON Lines output; see json_lines.h. */
#include "json_lines.h"

#include "windows_text.h"

#include <stdio.h>

namespace tavrin {

static void append_string(std::string* out, const std::string& text)
{
    /* A round trip through UTF-16 replaces invalid sequences with U+FFFD. */
    const std::string valid = to_utf8(to_utf16(text));
    out->push_back('"');
    for (char c : valid) {
        unsigned char u = (unsigned char)c;
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (c == '\n') {
            *out += "\\n";
        } else if (c == '\r') {
            *out += "\\r";
        } else if (c == '\t') {
            *out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            (void)snprintf(escape, sizeof escape, "\\u%04x", u);
            *out += escape;
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

// Always writes a comma first, which is right only because json_begin has already put "type" in
// the object. The name is not escaped, so it must need no escaping.
static void append_name(std::string* object, const char* name)
{
    *object += ",\"";
    *object += name;
    *object += "\":";
}

std::string json_begin(const char* type, long long ms)
{
    std::string object = "{\"type\":";
    append_string(&object, type);
    json_add_number(&object, "ms", ms);
    return object;
}

void json_add_string(std::string* object, const char* name, const std::string& value)
{
    append_name(object, name);
    append_string(object, value);
}

void json_add_number(std::string* object, const char* name, long long value)
{
    append_name(object, name);
    *object += std::to_string(value);
}

void json_add_bool(std::string* object, const char* name, bool value)
{
    append_name(object, name);
    *object += value ? "true" : "false";
}

void json_add_null(std::string* object, const char* name)
{
    append_name(object, name);
    *object += "null";
}

void json_add_string_array(std::string* object, const char* name, const std::vector<std::string>& values)
{
    append_name(object, name);
    object->push_back('[');
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0)
            object->push_back(',');
        append_string(object, values[i]);
    }
    object->push_back(']');
}

// Works on a copy: json_begin("summary", 1250) closed at once gives {"type":"summary","ms":1250}
// and a line end, and the argument stays open.
std::string json_end(const std::string& object)
{
    return object + "}\n";
}

} // namespace tavrin
