/*
 * The owner window of the consent prompt: given in the C++ options or the
 * C ones, it is the owner ShellExecuteEx gets for a "runas" start. Wine
 * shows no consent prompt, so the test puts a recorder in front of
 * ShellExecuteExW in the import table of the module under test (the test
 * program for the C++ layer, tavrin_parent.dll for the C one), which notes
 * what it was given and starts the stand-in installer as usual.
 */
#include "e2e_support.h"
#include "installation.h"

#include <tavrin/parent.h>

#include <gtest/gtest.h>

#include <shellapi.h>
#include <string.h>

using namespace tavrin;

namespace {

// One import slot is pointed at the recorder for the length of a run, and what the recorder left
// in g_seen is then compared with the row. recorder_in finds the slot, saves its old value for the
// recorder to call on, clears g_seen, and restores the slot when its scope ends. g_seen outlives
// the recorder, so the checks after the run can still read it until the next recorder clears it.
typedef BOOL(WINAPI* shell_execute_fn)(SHELLEXECUTEINFOW*);

struct shell_call {
    int calls = 0;
    HWND owner = NULL;
    std::wstring verb;
};
shell_call g_seen;
shell_execute_fn g_real_shell_execute = NULL;

BOOL WINAPI recording_shell_execute(SHELLEXECUTEINFOW* info)
{
    g_seen.calls++;
    g_seen.owner = info->hwnd;
    // lpVerb may be NULL, and a std::wstring must not be assigned from a null pointer.
    g_seen.verb = info->lpVerb != NULL ? info->lpVerb : L"";
    // The caller's own structure is passed on, so what the real function writes back into it
    // reaches the module.
    return g_real_shell_execute(info);
}

/* The import slot of dll!name in module, or NULL. */
void** import_slot(HMODULE module, const char* dll, const char* name)
{
    BYTE* base = (BYTE*)module;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const IMAGE_IMPORT_DESCRIPTOR* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress);
         d->Name != 0; d++) {
        if (_stricmp((const char*)(base + d->Name), dll) != 0)
            continue;
        // The two thunk arrays run in parallel: the first keeps the names after loading, the
        // second holds the resolved addresses. The index of the name is therefore the index of the
        // slot to patch.
        const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++)
            if (!IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal) &&
                strcmp((const char*)((const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name, name) == 0)
                return (void**)&slots->u1.Function;
    }
    return NULL;
}

/* The recorder in module's ShellExecuteExW slot for one scope. */
struct recorder_in {
    explicit recorder_in(HMODULE module) : slot(import_slot(module, "shell32.dll", "ShellExecuteExW"))
    {
        // A constructor cannot use ASSERT, so a missing slot is reported here and both writes to
        // it are skipped.
        EXPECT_TRUE(slot != NULL) << "the module imports ShellExecuteExW";
        if (slot != NULL)
            put((void*)recording_shell_execute, &saved);
        // The slot already leads to the recorder, which calls through this pointer, so it has to
        // be set before the run begins.
        g_real_shell_execute = (shell_execute_fn)saved;
        g_seen = shell_call();
    }
    ~recorder_in()
    {
        if (slot != NULL)
            put(saved, NULL);
    }
    recorder_in(const recorder_in&) = delete;
    recorder_in& operator=(const recorder_in&) = delete;
    void put(void* function, void** previous)
    {
        DWORD protection;
        // The import table may be mapped read-only, where a plain write to the slot would fault.
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        if (previous != NULL)
            *previous = *slot;
        *slot = function;
        // VirtualProtect fails without a place for the old protection, so the same variable takes
        // it.
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }
    void** slot;
    void* saved = NULL;
};

enum layer { CXX_OPTIONS, C_OPTIONS, C_OPTIONS_OF_1_0 };

TEST(OwnerWindow, IsTheConsentPromptsOwnerForARunasStart)
{
    // A message-only window is a valid HWND that is not shown on the screen.
    HWND window = CreateWindowExW(0, L"STATIC", L"tavrin owner", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    ASSERT_NE(nullptr, window) << "error " << GetLastError();
    struct Case {
        const char* what;
        layer through;
        elevation elevate;
        bool give_owner;
        int shell_calls;
        bool owner_expected;
    } cases[] = {
        {"C++ options, runas", CXX_OPTIONS, ELEVATE_ALWAYS, true, 1, true},
        {"C++ options, runas, no owner", CXX_OPTIONS, ELEVATE_ALWAYS, false, 1, false},
        {"C++ options, a direct start", CXX_OPTIONS, ELEVATE_NEVER, true, 0, false},
        {"C options through the DLL, runas", C_OPTIONS, ELEVATE_ALWAYS, true, 1, true},
        {"C options of a 1.0 caller, which has no owner", C_OPTIONS_OF_1_0, ELEVATE_ALWAYS, true, 1, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", L"send=080700;record=" + c.record);
        if (row.through == CXX_OPTIONS) {
            install_options o;
            o.inf_path = c.package + L"\\tavrin_sample.inf";
            o.installer = fake;
            o.elevate = row.elevate;
            o.owner_window = row.give_owner ? window : NULL;
            install_outcome outcome;
            recorder_in recorder(GetModuleHandleW(NULL));
            EXPECT_TRUE(run_installation(o, &outcome)) << outcome.error;
        } else {
            const std::wstring dll = c.dir + L"\\tavrin_parent.dll";
            ASSERT_TRUE(CopyFileW((bin_dir() + L"tavrin_parent.dll").c_str(), dll.c_str(), FALSE));
            HMODULE module = LoadLibraryW(dll.c_str());
            ASSERT_NE(nullptr, module) << "error " << GetLastError();
            typedef int (*install_fn)(const tavrin_options*, tavrin_outcome*);
            install_fn install =
                reinterpret_cast<install_fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, "tavrin_install")));
            ASSERT_TRUE(install != NULL);
            const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
            const std::string installer = narrow(fake);
            /* A 1.0 caller's options end before the owner: what lies
             * behind them is not the library's to read. */
            struct {
                tavrin_options o;
                unsigned char beyond[64];
            } in;
            // The fill comes before the init call so that bytes outside the declared size are not
            // zero by chance: a library that read an owner there would find the pattern instead of
            // NULL.
            memset(&in, 0xAB, sizeof in);
            // The size tells the library where the caller's structure ends. With the offset of
            // callbacks_ex, that field and those behind it do not count as given.
            tavrin_options_init(&in.o, row.through == C_OPTIONS_OF_1_0 ? offsetof(tavrin_options, callbacks_ex)
                                                                       : sizeof in.o);
            in.o.inf_path = inf.c_str();
            in.o.installer = installer.c_str();
            in.o.elevation = TAVRIN_ELEVATE_ALWAYS;
            if (row.through == C_OPTIONS)
                in.o.owner_window = row.give_owner ? window : NULL;
            tavrin_outcome out;
            tavrin_outcome_init(&out, sizeof out);
            {
                // The recorder's destructor writes into the DLL's import table, so its scope must
                // close before FreeLibrary unmaps the module.
                recorder_in recorder(module);
                EXPECT_EQ(1, install(&in.o, &out)) << out.error;
            }
            FreeLibrary(module);
        }
        EXPECT_EQ(row.shell_calls, g_seen.calls);
        // After a direct start the verb and owner still have their initial values, so there is
        // nothing to compare.
        if (row.shell_calls > 0) {
            EXPECT_EQ(L"runas", g_seen.verb);
            EXPECT_EQ(row.owner_expected ? window : NULL, g_seen.owner);
        }
    }
    DestroyWindow(window);
}

} // namespace
