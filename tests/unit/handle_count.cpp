#include "handle_count.h"

#include <windows.h>
#include <stdlib.h>

namespace {

const ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
const LONG STATUS_INFO_LENGTH_MISMATCH = (LONG)0xC0000004;

/* The layout ntdll fills in for SYSTEM_EXTENDED_HANDLE_INFORMATION. */
struct handle_entry {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle;
    ULONG access;
    USHORT creator_back_trace;
    USHORT object_type;
    ULONG attributes;
    ULONG reserved;
};
struct handle_list {
    ULONG_PTR count;
    ULONG_PTR reserved;
    handle_entry entries[1];
};

typedef LONG(NTAPI* query_system_information_fn)(ULONG, void*, ULONG, ULONG*);

} // namespace

long process_handle_count(void)
{
    query_system_information_fn query =
        (query_system_information_fn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    ULONG size = 1 << 16;
    long count = -1;
    if (query == NULL)
        return -1;
    for (int attempt = 0; attempt < 8; attempt++) {
        ULONG needed = 0;
        handle_list* list = (handle_list*)malloc(size);
        if (list == NULL)
            return -1;
        LONG status = query(SYSTEM_EXTENDED_HANDLE_INFORMATION, list, size, &needed);
        if (status == 0) {
            count = 0;
            for (ULONG_PTR i = 0; i < list->count; i++)
                if (list->entries[i].process_id == GetCurrentProcessId())
                    count++;
        }
        free(list);
        if (status != STATUS_INFO_LENGTH_MISMATCH)
            break;
        size = needed > size ? needed + 4096 : size * 2;
    }
    return count;
}
