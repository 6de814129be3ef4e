/*
 * Hashing through bcrypt (whose SHA family Wine implements for real, with
 * the same results as Windows). The file is read in slices of 1 MiB, its
 * headers first (to find the ranges of its PE hash), and every slice feeds
 * each algorithm asked for before the next one is read.
 */
#include "file_hash.h"

#include "base/owned_handles.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>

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
    pe_hash_layout layout = pe_hash_ranges(buffer, head, length);
    out->pe_image = !layout.ranges.empty();
    if (layout.ranges.empty())
        layout.ranges.push_back({0, length});

    std::vector<std::unique_ptr<cng_hash>> hashes(HASH_ALGORITHMS);
    for (size_t a = 0; a < HASH_ALGORITHMS; a++)
        if (wanted & (1u << a))
            hashes[a].reset(new cng_hash((hash_algorithm)a));
    /* A slice at a time, each slice hashed by every algorithm while it is
     * in the buffer: the file is read once. */
    for (const byte_range& range : layout.ranges) {
        for (uint64_t at = 0; at < range.size; at += SLICE) {
            size_t part = range.size - at < SLICE ? (size_t)(range.size - at) : SLICE;
            err = read_at(file.get(), range.offset + at, buffer, part);
            if (err != 0)
                return err;
            for (const std::unique_ptr<cng_hash>& hash : hashes)
                if (hash)
                    hash->add(buffer, part);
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

} // namespace tavrin
