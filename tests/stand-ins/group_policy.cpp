/*
 * Stand-in local Group Policy Object: an in-process COM server for the
 * class the installer creates, which Wine does not have. The tests
 * register it in the prefix (group_policy_standin.h) and script it through
 * TAVRIN_GPO:
 *   machine=PATH   key below HKCU handed out, freshly opened, as the machine
 *                  section (default "Software\Tavrin Tests\Group Policy")
 *   volatile=1     make that key volatile, so no lasting key fits below it
 *   create=HR      the class factory fails with HR
 *   open=HR        OpenLocalMachineGPO fails with HR
 *   key=HR         GetRegistryKey fails with HR
 *   save=HR        Save fails with HR
 *   record=PATH    one line per call, and "destroyed" when the last
 *                  reference to an object goes
 */
#include "standin_script.h"

#include <objbase.h>
#include <prsht.h>
#include <initguid.h>
#include <gpedit.h>

static const char* const SCRIPT = "TAVRIN_GPO";

static void guid_text(const GUID* guid, char* out, int size)
{
    wchar_t wide[40];
    if (guid == NULL || StringFromGUID2(*guid, wide, 40) == 0) {
        snprintf(out, (size_t)size, "(null)");
        return;
    }
    script_utf8(wide, out, size);
}

static HRESULT scripted(const char* key)
{
    return (HRESULT)script_number(SCRIPT, key, S_OK);
}

static void record_unexpected(const char* method)
{
    char line[128];
    snprintf(line, sizeof line, "unexpected %s", method);
    script_record(SCRIPT, line);
}

struct standin_policy final : IGroupPolicyObject {
    LONG refs = 1;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IGroupPolicyObject)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG left = InterlockedDecrement(&refs);
        if (left == 0) {
            script_record(SCRIPT, "destroyed");
            delete this;
        }
        return (ULONG)left;
    }

    STDMETHODIMP OpenLocalMachineGPO(DWORD flags) override
    {
        char line[64];
        snprintf(line, sizeof line, "OpenLocalMachineGPO flags=%lu", flags);
        script_record(SCRIPT, line);
        return scripted("open");
    }
    STDMETHODIMP GetRegistryKey(DWORD section, HKEY* key) override
    {
        char line[64], path[MAX_PATH];
        snprintf(line, sizeof line, "GetRegistryKey section=%lu", section);
        script_record(SCRIPT, line);
        HRESULT hr = scripted("key");
        if (FAILED(hr))
            return hr;
        if (!script_value(SCRIPT, "machine", path, sizeof path))
            snprintf(path, sizeof path, "Software\\Tavrin Tests\\Group Policy");
        DWORD options = script_number(SCRIPT, "volatile", 0) ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
        LONG err = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, NULL, options, KEY_ALL_ACCESS, NULL, key, NULL);
        return HRESULT_FROM_WIN32(err);
    }
    STDMETHODIMP Save(BOOL machine, BOOL add, GUID* extension, GUID* tool) override
    {
        char ext[40], id[40], line[160];
        guid_text(extension, ext, sizeof ext);
        guid_text(tool, id, sizeof id);
        snprintf(line, sizeof line, "Save machine=%d add=%d extension=%s tool=%s", machine, add, ext, id);
        script_record(SCRIPT, line);
        return scripted("save");
    }

    /* The installer needs none of these. */
    STDMETHODIMP New(LPOLESTR, LPOLESTR, DWORD) override { return record_unexpected("New"), E_NOTIMPL; }
    STDMETHODIMP OpenDSGPO(LPOLESTR, DWORD) override { return record_unexpected("OpenDSGPO"), E_NOTIMPL; }
    STDMETHODIMP OpenRemoteMachineGPO(LPOLESTR, DWORD) override
    {
        return record_unexpected("OpenRemoteMachineGPO"), E_NOTIMPL;
    }
    STDMETHODIMP Delete() override { return record_unexpected("Delete"), E_NOTIMPL; }
    STDMETHODIMP GetName(LPOLESTR, int) override { return record_unexpected("GetName"), E_NOTIMPL; }
    STDMETHODIMP GetDisplayName(LPOLESTR, int) override { return record_unexpected("GetDisplayName"), E_NOTIMPL; }
    STDMETHODIMP SetDisplayName(LPOLESTR) override { return record_unexpected("SetDisplayName"), E_NOTIMPL; }
    STDMETHODIMP GetPath(LPOLESTR, int) override { return record_unexpected("GetPath"), E_NOTIMPL; }
    STDMETHODIMP GetDSPath(DWORD, LPOLESTR, int) override { return record_unexpected("GetDSPath"), E_NOTIMPL; }
    STDMETHODIMP GetFileSysPath(DWORD, LPOLESTR, int) override
    {
        return record_unexpected("GetFileSysPath"), E_NOTIMPL;
    }
    STDMETHODIMP GetOptions(DWORD*) override { return record_unexpected("GetOptions"), E_NOTIMPL; }
    STDMETHODIMP SetOptions(DWORD, DWORD) override { return record_unexpected("SetOptions"), E_NOTIMPL; }
    STDMETHODIMP GetType(GROUP_POLICY_OBJECT_TYPE*) override { return record_unexpected("GetType"), E_NOTIMPL; }
    STDMETHODIMP GetMachineName(LPOLESTR, int) override { return record_unexpected("GetMachineName"), E_NOTIMPL; }
    STDMETHODIMP GetPropertySheetPages(HPROPSHEETPAGE**, UINT*) override
    {
        return record_unexpected("GetPropertySheetPages"), E_NOTIMPL;
    }
};

/* One factory for the life of the DLL; it makes a new object per call. */
struct standin_factory final : IClassFactory {
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = this;
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        char id[40], line[128];
        guid_text(&iid, id, sizeof id);
        snprintf(line, sizeof line, "CreateInstance outer=%s iid=%s", outer == NULL ? "null" : "set", id);
        script_record(SCRIPT, line);
        *out = NULL;
        HRESULT hr = scripted("create");
        if (FAILED(hr))
            return hr;
        standin_policy* policy = new standin_policy;
        hr = policy->QueryInterface(iid, out);
        policy->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

static standin_factory g_factory;

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!IsEqualCLSID(clsid, CLSID_GroupPolicyObject)) {
        *out = NULL;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, out);
}

/* Stays loaded: the tests load it once per process. */
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_FALSE;
}
