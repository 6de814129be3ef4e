/*
 * JSON Lines for tavrin-install --json: one object per line, each built
 * field by field. Strings come out as valid UTF-8 (invalid sequences
 * become U+FFFD) with every control character escaped, so a line never
 * holds a raw line end.
 */
#ifndef TAVRIN_CLI_JSON_LINES_H
#define TAVRIN_CLI_JSON_LINES_H

#include <string>
#include <vector>

namespace tavrin {

/* "{"type":<type>,"ms":<ms>" — an object still open for fields. */
std::string json_begin(const char* type, long long ms);

void json_add_string(std::string* object, const char* name, const std::string& value);
void json_add_number(std::string* object, const char* name, long long value);
void json_add_bool(std::string* object, const char* name, bool value);
void json_add_null(std::string* object, const char* name);
/* An array of strings, [] when there are none. */
void json_add_string_array(std::string* object, const char* name, const std::vector<std::string>& values);

/* The object closed, with its line end. */
std::string json_end(const std::string& object);

} // namespace tavrin

#endif
