/*
 * What the PE image hash covers, on hand-made headers of PE32+ and PE32
 * images: the CheckSum and the certificate table's entry always left out,
 * the certificate table too when it lies within the file, zeros up to a
 * multiple of 8 for an unsigned image, and no PE hash at all for anything
 * that is not a whole PE header.
 */
#include "package/catalog/file_hash.h"
#include "package/catalog/pe_hash.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

using namespace tavrin;

namespace {

// Builds small PE images in memory, asks pe_hash_ranges which bytes count, and compares the answer
// as text with offsets worked out from the header layout. Data that is not a whole PE header must
// give no ranges and no padding. The last tests tie hash_bytes to known digests and then use it,
// together with the ranges, to work out what hash_file must return for files on disk. The later
// tests thus rest on the earlier ones: a wrong range or digest is best looked for from the top.
const size_t PE = 0x80;
// The 4-byte signature and the 20-byte file header come first, so this is 152.
const size_t OPTIONAL_HEADER = PE + 24;

// Low byte first, as PE headers store numbers; bits above the low 16 are dropped. Nothing checks
// at, so at + 1 must lie within the vector.
void put16(std::vector<uint8_t>* d, size_t at, uint32_t v)
{
    (*d)[at] = (uint8_t)v;
    (*d)[at + 1] = (uint8_t)(v >> 8);
}

void put32(std::vector<uint8_t>* d, size_t at, uint32_t v)
{
    // The low half goes first: 0x12345678 is stored as 78 56 34 12.
    put16(d, at, v & 0xFFFF);
    put16(d, at + 2, v >> 16);
}

/* An image of size bytes with a PE32+ (or PE32) header at pe and a
 * certificate table entry of table, table_size. */
std::vector<uint8_t> image(size_t size, bool plus, uint32_t table = 0, uint32_t table_size = 0, size_t pe = PE)
{
    std::vector<uint8_t> d(size, 0x11);
    d[0] = 'M';
    d[1] = 'Z';
    put32(&d, 0x3C, (uint32_t)pe);
    memcpy(&d[pe], "PE\0\0", 4);
    put16(&d, pe + 4 + 16, plus ? 240 : 224);
    const size_t optional = pe + 24;
    put16(&d, optional, plus ? 0x20B : 0x10B);
    const size_t directory = optional + (plus ? 112 : 96);
    put32(&d, directory - 4, 16);
    put32(&d, directory + 32, table);
    put32(&d, directory + 36, table_size);
    return d;
}

// Writes a layout as offset+size pairs in order, then the padding. The first row below gives
// "0+216 220+76 304+3792 pad 0"; without ranges only "pad 0" is left.
std::string layout_text(const pe_hash_layout& l)
{
    std::string out;
    for (const byte_range& r : l.ranges)
        out += std::to_string(r.offset) + "+" + std::to_string(r.size) + " ";
    return out + "pad " + std::to_string(l.zero_padding);
}

TEST(PeHash, CoversTheImageButChecksumCertificateEntryAndTable)
{
    // The CheckSum has the same place in both formats, 216 here. The certificate entry does not:
    // 296 in PE32+, 280 in PE32.
    const size_t cks = OPTIONAL_HEADER + 64;
    const size_t plus_entry = OPTIONAL_HEADER + 112 + 32, pe32_entry = OPTIONAL_HEADER + 96 + 32;
    // Every layout in the table starts with the same two ranges, up to the CheckSum and from
    // behind its 4 bytes to the entry; only the tail and the padding vary.
    auto expect = [&](size_t entry, const std::string& tail, size_t pad) {
        return "0+" + std::to_string(cks) + " " + std::to_string(cks + 4) + "+" + std::to_string(entry - cks - 4) +
               " " + tail + "pad " + std::to_string(pad);
    };
    auto from = [](size_t at, size_t to) { return std::to_string(at) + "+" + std::to_string(to - at) + " "; };
    struct pe_case {
        const char* what;
        std::vector<uint8_t> data;
        std::string layout;
    };
    // 4093 is 5 more than a multiple of 8, so 3 zeros follow. A table of 800 bytes at 4096 ends at
    // 4896, and the 104 bytes behind it are hashed. One at 4000 with 200 bytes would end at 4200,
    // past 4096, so nothing but its entry is left out.
    const pe_case cases[] = {
        {"PE32+, unsigned, 8-byte size", image(4096, true), expect(plus_entry, from(plus_entry + 8, 4096), 0)},
        {"PE32, unsigned", image(4096, false), expect(pe32_entry, from(pe32_entry + 8, 4096), 0)},
        {"unsigned, size 4093", image(4093, true), expect(plus_entry, from(plus_entry + 8, 4093), 3)},
        {"signed: table at the end", image(5000, true, 4096, 904), expect(plus_entry, from(plus_entry + 8, 4096), 0)},
        {"bytes after the table", image(5000, true, 4096, 800),
         expect(plus_entry, from(plus_entry + 8, 4096) + from(4896, 5000), 0)},
        {"table past the end: no signature", image(4096, true, 4000, 200),
         expect(plus_entry, from(plus_entry + 8, 4096), 0)},
        {"table inside the headers: no signature", image(4096, true, 16, 8),
         expect(plus_entry, from(plus_entry + 8, 4096), 0)},
    };
    for (const pe_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.layout, layout_text(pe_hash_ranges(c.data.data(), c.data.size(), c.data.size())));
    }
}

/* The DOS header's pointer may lead anywhere in the file, past the first
 * 64 KiB too: the layout is the same whether the headers are found in the
 * file's start or read on their own from where they lie. */
TEST(PeHash, HeadersWhereverTheDosHeaderPointsTo)
{
    struct far_case {
        const char* what;
        size_t pe, size;
        uint32_t table, table_size;
    };
    const far_case cases[] = {
        {"at 0x10010, unsigned", 0x10010, 0x10010 + 4093, 0, 0},
        {"at 0x10010, signed", 0x10010, 0x20000 + 300, 0x20000, 300},
        {"across the first 64 KiB's end", 0xFFF0, 0x11000, 0, 0},
    };
    for (const far_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> d = image(c.size, true, c.table, c.table_size, c.pe);
        const size_t checksum = c.pe + 24 + 64, entry = c.pe + 24 + 112 + 32, end = c.table ? c.table : c.size;
        const std::string want = "0+" + std::to_string(checksum) + " " + std::to_string(checksum + 4) + "+" +
                                 std::to_string(entry - checksum - 4) + " " + std::to_string(entry + 8) + "+" +
                                 std::to_string(end - entry - 8) + " pad " +
                                 std::to_string(c.table ? 0 : (8 - c.size % 8) % 8);
        EXPECT_EQ(want, layout_text(pe_hash_ranges(d.data(), d.size(), d.size())));
        uint64_t at = 0;
        ASSERT_TRUE(pe_headers_offset(d.data(), 64, d.size(), &at));
        EXPECT_EQ(c.pe, at);
        EXPECT_EQ(want, layout_text(pe_hash_ranges_at(d.data() + c.pe, 512, c.pe, d.size())));
        EXPECT_EQ("pad 0", layout_text(pe_hash_ranges(d.data(), 0x10000, d.size())))
            << "the headers are not within the bytes given";
    }
    std::vector<uint8_t> beyond = image(4096, true);
    put32(&beyond, 0x3C, 0xFFFFFFF0);
    uint64_t at = 0;
    EXPECT_FALSE(pe_headers_offset(beyond.data(), beyond.size(), beyond.size(), &at)) << "past the file's end";
}

TEST(PeHash, AnythingButAWholePeHeaderIsHashedFlat)
{
    struct flat_case {
        const char* what;
        std::vector<uint8_t> data;
    };
    // Each copy starts as a valid image and gets one defect, so a row fails for that one check.
    std::vector<uint8_t> no_mz = image(4096, true), far_pe = image(4096, true), no_pe = image(4096, true),
                         bad_magic = image(4096, true), few_entries = image(4096, true),
                         short_optional = image(4096, true);
    no_mz[0] = 'X';
    // The file header would end at 4090 + 24 = 4114, beyond the 4096 bytes.
    put32(&far_pe, 0x3C, 4090);
    no_pe[PE + 1] = 'X';
    put16(&bad_magic, OPTIONAL_HEADER, 0x107);
    // With 4 entries the last index is 3, and the certificate table's is 4.
    put32(&few_entries, OPTIONAL_HEADER + 108, 4);
    // The certificate entry ends 152 bytes into a PE32+ optional header, so 100 cannot hold it.
    put16(&short_optional, PE + 20, 100);
    std::vector<uint8_t> cut = image(4096, true);
    // The optional header starts at 152, so it is there only in part.
    cut.resize(200);
    const flat_case cases[] = {
        {"text", std::vector<uint8_t>(100, 'a')},
        {"no MZ", no_mz},
        {"PE header past the end", far_pe},
        {"no PE signature", no_pe},
        {"an unknown optional header", bad_magic},
        {"no certificate entry in the directory", few_entries},
        {"an optional header too short for the entry", short_optional},
        {"cut within the headers", cut},
    };
    for (const flat_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The padding stays 0 even for the 100 bytes of text, which are no multiple of 8: only PE
        // images are padded.
        EXPECT_EQ("pad 0", layout_text(pe_hash_ranges(c.data.data(), c.data.size(), c.data.size())));
    }
}

std::string hex(const digest& d)
{
    std::string out;
    char two[3];
    for (uint8_t b : d) {
        (void)snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Fixed values for "abc". The next test takes its expected digests from hash_bytes, so without
// this one an error in both places could go unseen.
TEST(FileHash, KnownDigestsThroughTheSystem)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(hash_bytes(hash_algorithm::sha1, abc, 3)));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              hex(hash_bytes(hash_algorithm::sha256, abc, 3)));
}

/* A file hashed as a catalog member: a PE image by its ranges and padding,
 * in each algorithm asked for from one reading, anything else whole. */
TEST(FileHash, HashesAFileAsItsCatalogMember)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring path = std::wstring(dir) + L"tavrin-file-hash-test.sys";
    struct file_case {
        const char* what;
        std::vector<uint8_t> data;
        bool pe;
    };
    const file_case cases[] = {
        {"unsigned PE of 70003 bytes: beyond the headers read first, padded", image(70003, true), true},
        {"PE headers at 0x10010, past the first 64 KiB", image(0x10010 + 5001, true, 0, 0, 0x10010), true},
        {"PE headers across the first 64 KiB's end", image(0x12000, true, 0x11000, 0x1000, 0xFFF0), true},
        {"signed PE", image(3 * 1048576 + 100, true, 3 * 1048576, 100), true},
        {"text", std::vector<uint8_t>(5000, 'x'), false},
        {"empty", std::vector<uint8_t>(), false},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        DWORD wrote = 0;
        WriteFile(f, c.data.data(), (DWORD)c.data.size(), &wrote, NULL);
        CloseHandle(f);

        std::vector<uint8_t> hashed;
        pe_hash_layout layout = pe_hash_ranges(c.data.data(), c.data.size(), c.data.size());
        for (const byte_range& r : layout.ranges)
            hashed.insert(hashed.end(), c.data.begin() + (ptrdiff_t)r.offset,
                          c.data.begin() + (ptrdiff_t)(r.offset + r.size));
        hashed.resize(hashed.size() + layout.zero_padding, 0);
        if (!c.pe)
            hashed = c.data;

        file_hashes got;
        ASSERT_EQ(0u, hash_file(path, 1u << (size_t)hash_algorithm::sha1 | 1u << (size_t)hash_algorithm::sha256, &got));
        EXPECT_EQ(c.pe, got.pe_image);
        EXPECT_EQ(hex(hash_bytes(hash_algorithm::sha1, hashed.data(), hashed.size())), hex(got.by[0]));
        EXPECT_EQ(hex(hash_bytes(hash_algorithm::sha256, hashed.data(), hashed.size())), hex(got.by[1]));
        EXPECT_TRUE(got.by[2].empty()) << "SHA-384 was not asked for";
    }
    DeleteFileW(path.c_str());
    file_hashes none;
    EXPECT_EQ((unsigned long)ERROR_FILE_NOT_FOUND, hash_file(path, 1, &none));
}

/* Many files at once, on a few threads: each result is hash_file's for
 * the file in the same place, a file that is not there among them. */
TEST(FileHash, HashesManyFilesInTheirOrder)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::vector<std::wstring> paths;
    for (int i = 0; i < 23; i++) {
        paths.push_back(std::wstring(dir) + L"tavrin-hash-files-" + std::to_wstring(i) + L".sys");
        const std::vector<uint8_t> data = i % 3 == 0 ? image(70003 + (size_t)i * 4096, true)
                                                     : std::vector<uint8_t>((size_t)i * 1000, (uint8_t)i);
        HANDLE f = CreateFileW(paths.back().c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        DWORD wrote = 0;
        WriteFile(f, data.data(), (DWORD)data.size(), &wrote, NULL);
        CloseHandle(f);
    }
    DeleteFileW(paths[7].c_str());
    const unsigned wanted = 1u << (size_t)hash_algorithm::sha1 | 1u << (size_t)hash_algorithm::sha256;
    const std::vector<file_hash_result> got = hash_files(paths, wanted);
    ASSERT_EQ(paths.size(), got.size());
    for (size_t i = 0; i < paths.size(); i++) {
        SCOPED_TRACE(i);
        file_hashes one;
        EXPECT_EQ(hash_file(paths[i], wanted, &one), got[i].error);
        EXPECT_EQ(one.pe_image, got[i].hashes.pe_image);
        EXPECT_EQ(hex(one.by[0]), hex(got[i].hashes.by[0]));
        EXPECT_EQ(hex(one.by[1]), hex(got[i].hashes.by[1]));
        DeleteFileW(paths[i].c_str());
    }
    EXPECT_EQ((unsigned long)ERROR_FILE_NOT_FOUND, got[7].error);
    EXPECT_TRUE(hash_files({}, wanted).empty());
}

} // namespace
