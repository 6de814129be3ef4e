/*
 * Owning types for what the library takes from Windows and the C runtime.
 * One template, unique_any, owns every handle-like resource: its close
 * function and its "none" value are template parameters, and an alias
 * below names each kind (a kernel handle, a LocalAlloc block, a registry
 * key, the CNG and certificate handles, a crypt message, an INF, a module,
 * a FILE, a SetupAPI device list). Beside it a critical section and the
 * hold on it, and a thread that is waited for. Each releases what it holds when it goes out of
 * scope, on the paths an exception takes too, so no run leaves a lock
 * held, a handle open or a thread running on freed memory.
 */
#ifndef TAVRIN_BASE_OWNED_HANDLES_H
#define TAVRIN_BASE_OWNED_HANDLES_H

#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>
#include <setupapi.h>
#include <stdio.h>

namespace tavrin {

/* "None" is the type's zero (NULL, 0). */
template <typename T> struct zero_is_none {
    static T none() { return T{}; }
    /* T is a pointer for most kinds; a const one would not be the type. */
    // cppcheck-suppress constParameter
    static bool is_none(T value) { return value == none(); }
};

/* "None" is INVALID_HANDLE_VALUE (SetupOpenInfFile, FindFirstFile). */
template <typename T> struct invalid_handle_is_none {
    static T none() { return (T)INVALID_HANDLE_VALUE; }
    static bool is_none(T value) { return value == (T)INVALID_HANDLE_VALUE; }
};

/* NULL and INVALID_HANDLE_VALUE both mean "none", since CreateFile-style
 * calls give the one and CreateEvent-style calls the other. */
struct kernel_handle_none {
    static HANDLE none() { return NULL; }
    static bool is_none(const void* value) { return value == NULL || value == INVALID_HANDLE_VALUE; }
};

/* Owns a value of type T, closed with close unless it is "none" as None
 * says. Moves, never copies. */
template <typename T, void (*close)(T), typename None = zero_is_none<T>> class unique_any {
public:
    unique_any() = default;
    explicit unique_any(T value) : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~unique_any() { reset(); }

    T get() const { return value_; }
    bool valid() const { return !None::is_none(value_); }
    /* Closes what is held and takes value. */
    void reset(T value = None::none())
    {
        T old = value_;
        value_ = value;
        if (!None::is_none(old))
            close(old);
    }
    /* Gives up what is held without closing it. */
    T release()
    {
        T value = value_;
        value_ = None::none();
        return value;
    }
    /* For calls that hand out what they open through a pointer. */
    T* put()
    {
        reset();
        return &value_;
    }

private:
    T value_ = None::none();
};

/* The close functions, each taking the one value (and giving the flags
 * that the system's own calls want as 0). */
namespace close_with {
inline void close_handle(HANDLE h) { CloseHandle(h); }
template <typename P> void local_free(P p) { LocalFree((HLOCAL)p); }
inline void reg_close_key(HKEY key) { RegCloseKey(key); }
inline void free_library(HMODULE module) { FreeLibrary(module); }
inline void bcrypt_close_algorithm(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void bcrypt_destroy_key(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
inline void bcrypt_destroy_hash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
inline void ncrypt_free(NCRYPT_HANDLE h) { NCryptFreeObject(h); }
inline void cert_close_store(HCERTSTORE store) { CertCloseStore(store, 0); }
inline void cert_free_context(PCCERT_CONTEXT context) { CertFreeCertificateContext(context); }
inline void crypt_msg_close(HCRYPTMSG message) { CryptMsgClose(message); }
inline void setup_close_inf(HINF inf) { SetupCloseInfFile(inf); }
inline void file_close(FILE* file) { fclose(file); }
inline void setup_destroy_device_list(HDEVINFO list) { SetupDiDestroyDeviceInfoList(list); }
} // namespace close_with

using unique_handle = unique_any<HANDLE, close_with::close_handle, kernel_handle_none>;
/* A block the system allocated with LocalAlloc for the caller (a SID's
 * text, a security descriptor, FormatMessage's text), as pointer type P. */
template <typename P> using unique_local = unique_any<P, close_with::local_free<P>>;
using unique_hkey = unique_any<HKEY, close_with::reg_close_key>;
using unique_module = unique_any<HMODULE, close_with::free_library>;
using unique_bcrypt_algorithm = unique_any<BCRYPT_ALG_HANDLE, close_with::bcrypt_close_algorithm>;
using unique_bcrypt_key = unique_any<BCRYPT_KEY_HANDLE, close_with::bcrypt_destroy_key>;
using unique_bcrypt_hash = unique_any<BCRYPT_HASH_HANDLE, close_with::bcrypt_destroy_hash>;
/* Any NCrypt object: a provider, a key. */
using unique_ncrypt = unique_any<NCRYPT_HANDLE, close_with::ncrypt_free>;
using unique_cert_store = unique_any<HCERTSTORE, close_with::cert_close_store>;
using unique_cert_context = unique_any<PCCERT_CONTEXT, close_with::cert_free_context>;
using unique_crypt_msg = unique_any<HCRYPTMSG, close_with::crypt_msg_close>;
using unique_inf = unique_any<HINF, close_with::setup_close_inf, invalid_handle_is_none<HINF>>;
using unique_file = unique_any<FILE*, close_with::file_close>;
using unique_device_list =
    unique_any<HDEVINFO, close_with::setup_destroy_device_list, invalid_handle_is_none<HDEVINFO>>;

class critical_section {
public:
    critical_section() { InitializeCriticalSection(&section_); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    ~critical_section() { DeleteCriticalSection(&section_); }

private:
    friend class held_lock;
    CRITICAL_SECTION section_;
};

/* Holds a critical section from its construction to the end of its scope. */
class held_lock {
public:
    explicit held_lock(critical_section& lock) : lock_(lock) { EnterCriticalSection(&lock_.section_); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    ~held_lock() { LeaveCriticalSection(&lock_.section_); }

private:
    critical_section& lock_;
};

/* A thread that is waited for before its handle is closed: whatever it
 * uses must outlive this object, so declare it after what the thread
 * reads, and tell the thread to stop before the scope ends. */
class joined_thread {
public:
    joined_thread() = default;
    joined_thread(const joined_thread&) = delete;
    joined_thread& operator=(const joined_thread&) = delete;
    ~joined_thread() { join(); }

    /* False with *error when the thread could not be created. */
    bool start(LPTHREAD_START_ROUTINE entry, void* param, DWORD* error)
    {
        thread_.reset(CreateThread(NULL, 0, entry, param, 0, NULL));
        *error = thread_.valid() ? 0 : GetLastError();
        return thread_.valid();
    }
    bool running() const { return thread_.valid(); }
    void join()
    {
        if (thread_.valid())
            WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    }

private:
    unique_handle thread_;
};

} // namespace tavrin

#endif
