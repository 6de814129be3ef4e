/*
 * Hashing through bcrypt (whose SHA family Wine implements for real, with
 * the same results as Windows). The file is read in slices of 1 MiB, its
 * headers first (its start, and its PE headers where they lie beyond it, to
 * find the ranges of its PE hash; what was read of the start is hashed
 * from the buffer, not read again), and every slice feeds each algorithm
 * asked for before the next one is read. Files are hashed by a few threads
 * at once: hashing, not reading, is what a check waits for.
 */
#include "file_hash.h"

#include "base/owned_handles.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrin {

const char* hash_name(hash_algorithm algorithm)
{
    static const char* const names[HASH_ALGORITHMS] = {"SHA-1", "SHA-256", "SHA-384", "SHA-512"};
    return names[(size_t)algorithm];
}

/* One CNG hash object with its provider (the hash declared after it, so
 * that it is destroyed first). */
class cng_hash {
public:
    explicit cng_hash(hash_algorithm algorithm)
    {
        static const wchar_t* const ids[HASH_ALGORITHMS] = {BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                                                             BCRYPT_SHA384_ALGORITHM, BCRYPT_SHA512_ALGORITHM};
        if (BCryptOpenAlgorithmProvider(provider_.put(), ids[(size_t)algorithm], NULL, 0) != 0) {
            (void)provider_.release(); /* what a failed open left there is no provider */
            return;
        }
        DWORD length = 0;
        ULONG got = 0;
        if (BCryptGetProperty(provider_.get(), BCRYPT_HASH_LENGTH, (PUCHAR)&length, sizeof length, &got, 0) != 0 ||
            BCryptCreateHash(provider_.get(), hash_.put(), NULL, 0, NULL, 0, 0) != 0) {
            (void)hash_.release();
            return;
        }
        length_ = length;
    }

    bool ok() const { return hash_.valid() && !failed_; }

    void add(const uint8_t* data, size_t size)
    {
        /* BCryptHashData takes at most 4 GiB at once. */
        while (ok() && size > 0) {
            ULONG part = size > 0x40000000 ? 0x40000000 : (ULONG)size;
            failed_ = BCryptHashData(hash_.get(), const_cast<PUCHAR>(data), part, 0) != 0;
            data += part;
            size -= part;
        }
    }

    digest finish()
    {
        digest out(length_);
        if (!ok() || BCryptFinishHash(hash_.get(), out.data(), (ULONG)out.size(), 0) != 0)
            out.clear();
        failed_ = true; /* a finished hash takes nothing more */
        return out;
    }

private:
    unique_bcrypt_algorithm provider_;
    unique_bcrypt_hash hash_;
    DWORD length_ = 0;
    bool failed_ = false;
};

digest hash_bytes(hash_algorithm algorithm, const uint8_t* data, size_t size)
{
    cng_hash hash(algorithm);
    hash.add(data, size);
    return hash.finish();
}

/* Reads size bytes at offset into buffer; 0 or the Windows error (a file
 * that ended early reads as ERROR_HANDLE_EOF). */
static unsigned long read_at(HANDLE file, uint64_t offset, uint8_t* buffer, size_t size)
{
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(file, at, NULL, FILE_BEGIN))
        return GetLastError();
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, (DWORD)size, &got, NULL))
            return GetLastError();
        if (got == 0)
            return ERROR_HANDLE_EOF;
        buffer += got;
        size -= got;
    }
    return 0;
}

unsigned long hash_file(const std::wstring& path, unsigned wanted, file_hashes* out)
{
    unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, NULL));
    if (!file.valid())
        return GetLastError();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size))
        return GetLastError();
    const uint64_t length = (uint64_t)size.QuadPart;

    const size_t SLICE = 1 << 20;
    /* Not zeroed first: every byte hashed is read into it. */
    std::unique_ptr<uint8_t[]> slice(new uint8_t[SLICE]);
    uint8_t* const buffer = slice.get();
    const size_t head = length < PE_HEADERS_READ ? (size_t)length : PE_HEADERS_READ;
    unsigned long err = read_at(file.get(), 0, buffer, head);
    if (err != 0)
        return err;
    bool head_valid = true; /* buffer holds the file's first head bytes */
    /* The PE headers may lie anywhere, beyond what was read too: then as
     * much is read from where they start, over the start. */
    pe_hash_layout layout = pe_hash_ranges(buffer, head, length);
    uint64_t headers_at = 0;
    if (layout.ranges.empty() && pe_headers_offset(buffer, head, length, &headers_at)) {
        const size_t headers = length - headers_at < PE_HEADERS_READ ? (size_t)(length - headers_at) : PE_HEADERS_READ;
        if (headers_at > head || head - headers_at < headers) {
            err = read_at(file.get(), headers_at, buffer, headers);
            if (err != 0)
                return err;
            head_valid = false;
            layout = pe_hash_ranges_at(buffer, headers, headers_at, length);
        }
    }
    out->pe_image = !layout.ranges.empty();
    if (layout.ranges.empty())
        layout.ranges.push_back({0, length});

    std::vector<std::unique_ptr<cng_hash>> hashes(HASH_ALGORITHMS);
    for (size_t a = 0; a < HASH_ALGORITHMS; a++)
        if (wanted & (1u << a))
            hashes[a].reset(new cng_hash((hash_algorithm)a));
    /* A slice at a time, each slice hashed by every algorithm while it is
     * in the buffer: the file is read once. The headers' slice is in the
     * buffer already; a range that begins in it is hashed from there. */
    for (const byte_range& range : layout.ranges) {
        for (uint64_t at = 0; at < range.size;) {
            const uint64_t offset = range.offset + at;
            size_t part = range.size - at < SLICE ? (size_t)(range.size - at) : SLICE;
            const uint8_t* data = buffer;
            if (head_valid && offset < head) {
                part = std::min(part, (size_t)(head - offset));
                data = buffer + offset;
            } else {
                head_valid = false; /* the buffer is overwritten from here on */
                err = read_at(file.get(), offset, buffer, part);
                if (err != 0)
                    return err;
            }
            for (const std::unique_ptr<cng_hash>& hash : hashes)
                if (hash)
                    hash->add(data, part);
            at += part;
        }
    }
    static const uint8_t zeros[8] = {};
    for (size_t a = 0; a < HASH_ALGORITHMS; a++) {
        if (!hashes[a])
            continue;
        hashes[a]->add(zeros, layout.zero_padding);
        out->by[a] = hashes[a]->finish();
        if (out->by[a].empty())
            return ERROR_INVALID_FUNCTION; /* the system could not hash */
    }
    return 0;
}

/* At most this many threads hash at once: beyond a few, a shared machine's
 * other work and the disk gain more than the check does. */
static const unsigned MAX_HASHING_THREADS = 4;

/* Joins every thread of the vector when it goes out of scope. */
class thread_joiner {
public:
    explicit thread_joiner(std::vector<std::thread>* threads) : threads_(threads) {}
    thread_joiner(const thread_joiner&) = delete;
    thread_joiner& operator=(const thread_joiner&) = delete;
    ~thread_joiner()
    {
        for (std::thread& t : *threads_)
            t.join();
    }

private:
    std::vector<std::thread>* threads_;
};

std::vector<file_hash_result> hash_files(const std::vector<std::wstring>& paths, unsigned wanted)
{
    std::vector<file_hash_result> results(paths.size());
    std::atomic<size_t> next(0);
    std::exception_ptr failure;
    std::mutex failure_lock;
    /* Each thread takes the next file until none is left (or one failed
     * by an exception, which is taken to the caller). */
    auto work = [&]() {
        try {
            for (size_t i = next++; i < paths.size(); i = next++)
                results[i].error = hash_file(paths[i], wanted, &results[i].hashes);
        } catch (...) {
            std::lock_guard<std::mutex> held(failure_lock);
            if (!failure)
                failure = std::current_exception();
            next = paths.size();
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t helpers = std::min<size_t>(std::min(cores, MAX_HASHING_THREADS), paths.size()) - (paths.empty() ? 0 : 1);
    {
        /* Joined on every path. A thread the system cannot start leaves
         * its share to the others, this one included; no memory for one
         * fails the check as it would anywhere else. */
        std::vector<std::thread> threads;
        const thread_joiner join_all(&threads);
        try {
            threads.reserve(helpers);
            for (size_t k = 0; k < helpers; k++)
                threads.emplace_back(work);
        } catch (const std::system_error&) {
            /* fewer helpers */
        }
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
    return results;
}

} // namespace tavrin
