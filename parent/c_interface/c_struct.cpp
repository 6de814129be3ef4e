/*
 * Texts between the C interface's structs and the library: a C text taken
 * as it is, and UTF-8 put into a fixed buffer without cutting a character.
 */
#include "parent/c_interface/c_struct.h"

namespace tavrin {

void copy_cut(char* out, size_t size, const std::string& text)
{
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    while (n > 0 && n < text.size() && ((unsigned char)text[n] & 0xC0) == 0x80)
        n--;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string text_or_empty(const char* text)
{
    return text != NULL ? std::string(text) : std::string();
}

} // namespace tavrin
