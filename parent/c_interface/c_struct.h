/*
 * The C interface's structs, of whatever size a caller gives: whether a
 * caller's struct holds a field whole, how much of ours it knows, a struct
 * set up to its size, an outcome given back within it, and UTF-8 texts
 * into the structs' fixed buffers. Fields beyond a caller's size are never
 * read or written, so callers built against older or newer headers are
 * served alike.
 */
#ifndef TAVRIN_PARENT_C_STRUCT_H
#define TAVRIN_PARENT_C_STRUCT_H

#include <stddef.h>
#include <string.h>

#include <string>
#include <utility>

/* A caller's struct of the given size holds the whole field. */
#define HOLDS(size, type, field) ((size) >= offsetof(type, field) + sizeof(((type*)NULL)->field))

/* Where a field ends, for the tables of a struct's field ends. */
#define FIELD_END(type, field) (offsetof(type, field) + sizeof(decltype(std::declval<type>().field)))

namespace tavrin {

/* How many fields a struct of scalars has: the most values it can be
 * brace-initialised with. The tables of field ends are checked against it,
 * since sizes alone miss a field hidden in the padding after the last. */
struct any_value {
    template <class T> constexpr operator T() const { return T(); }
};
/* Fewer values than fields are what is being tried here, not a fault. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
template <class T, size_t... I>
constexpr auto takes_values(std::index_sequence<I...>) -> decltype(T{(void(I), any_value())...}, true)
{
    return true;
}
#pragma GCC diagnostic pop
template <class T> constexpr bool takes_values(...) { return false; }
template <class T, size_t N = 1> constexpr size_t field_count()
{
    if constexpr (takes_values<T>(std::make_index_sequence<N>()))
        return field_count<T, N + 1>();
    else
        return N - 1;
}

/* How much of a caller's struct of the given size this library knows. */
inline size_t known_part(size_t given, size_t ours)
{
    return given < ours ? given : ours;
}

/* The part of a caller's struct of the given size that holds whole fields
 * this library knows (ends: where each field ends, in order): the end of
 * the last of them that fits. Only whole fields are taken, since a
 * pointer cut in half would later be read through or called. */
template <size_t N> size_t whole_fields(size_t given, const size_t (&ends)[N])
{
    size_t whole = 0;
    for (size_t end : ends)
        if (end <= given)
            whole = end;
    return whole;
}

/* *s of size bytes zeroed, then given as much of *defaults as this library
 * knows (nothing more when defaults is NULL), its size set. Nothing for a
 * NULL s or a size too small to hold its size. */
template <typename T> void init_sized(T* s, size_t size, const T* defaults = nullptr)
{
    if (s == NULL || size < sizeof s->size)
        return;
    memset(s, 0, size);
    if (defaults != nullptr)
        memcpy(s, defaults, known_part(size, sizeof *defaults));
    s->size = size;
}

/* Our outcome into the caller's, as much of it as the caller's size holds;
 * the size then says what was filled, so that a caller newer than this
 * library learns which of its fields are left as it set them. */
template <typename T> void give_outcome(T* caller, const T& ours)
{
    const size_t filled = known_part(caller->size, sizeof ours);
    memcpy(caller, &ours, filled);
    caller->size = filled;
}

/* text into a fixed buffer of size bytes (at least 1), cut at a character
 * boundary where it does not fit, always terminated. */
void copy_cut(char* out, size_t size, const std::string& text);

/* A caller's text, "" for NULL. */
std::string text_or_empty(const char* text);

} // namespace tavrin

#endif
