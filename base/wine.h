/*
 * Whether this process runs under Wine, whose stubs and shortcuts some
 * steps must not take for the platform's verdict.
 */
#ifndef TAVRIN_BASE_WINE_H
#define TAVRIN_BASE_WINE_H

namespace tavrin {

/* True when ntdll is Wine's (it exports wine_get_version). */
bool running_under_wine();

} // namespace tavrin

#endif
