/*
 * Small owning types for what the library takes from Windows: a handle,
 * a critical section and the hold on it, a thread that is waited for.
 * Each releases what it holds when it goes out of scope, on the paths an
 * exception takes too, so no run leaves a lock held, a handle open or a
 * thread running on freed memory.
 */
#ifndef TAVRIN_BASE_OWNED_HANDLES_H
#define TAVRIN_BASE_OWNED_HANDLES_H

#include <windows.h>

namespace tavrin {

/* A kernel handle closed with CloseHandle; NULL and INVALID_HANDLE_VALUE
 * both mean "none", since CreateFile-style calls give the one and
 * CreateEvent-style calls the other. */
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE h) : handle_(h) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != NULL && handle_ != INVALID_HANDLE_VALUE; }
    /* Closes what is held and takes h. */
    void reset(HANDLE h = NULL)
    {
        if (valid())
            CloseHandle(handle_);
        handle_ = h;
    }
    /* For calls that hand out a handle through a pointer. */
    HANDLE* put()
    {
        reset();
        return &handle_;
    }

private:
    HANDLE handle_ = NULL;
};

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
