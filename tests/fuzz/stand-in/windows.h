/*
 * The few Windows declarations the chunk forwarder and the pipe channel's
 * header need, for the native fuzz build only. The conversions and the
 * pipe write behind them are in windows_stand_in.cpp; wide text is UTF-16
 * code units, one per wchar_t, as on Windows.
 */
#ifndef TAVRIN_FUZZ_STAND_IN_WINDOWS_H
#define TAVRIN_FUZZ_STAND_IN_WINDOWS_H

#include <stdint.h>
#include <wchar.h>

typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef BOOL* LPBOOL;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define CP_ACP 0
#define CP_UTF8 65001
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int units);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int units, LPSTR text, int bytes,
                        LPCSTR default_char, LPBOOL used_default);

#endif
