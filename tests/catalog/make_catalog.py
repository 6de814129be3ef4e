#!/usr/bin/env python3
"""Makes an unsigned driver catalog, for the tests, from the format's
documentation: PKCS #7 signed data (no signer yet) whose content is a
certificate trust list (Microsoft CTL, subject usage "catalog list") with
one member per file. A member's tag is its hash in hexadecimal (UTF-16),
its attributes the file's name (CAT_NAMEVALUE "File") and its hash
(SPC_INDIRECT_DATA): the Authenticode PE image hash of a PE file, the hash
of all its bytes for any other. osslsigncode then signs the catalog.

    make_catalog.py [--hash sha1|sha256] --out CATALOG FILE...
    make_catalog.py --pe-hash sha1|sha256 FILE      prints the file's member hash

The PE hash here follows Microsoft's description step by step (headers
without the checksum and the certificate table entry, then the sections in
file order, then what follows them but the certificate table): a second
way to the same bytes, so the tests do not check the product with itself.
An unsigned image whose size is no multiple of 8 is hashed with zeros up to
the next one, as signing pads it (and osslsigncode's catalog verification
hashes it).
"""
import hashlib
import struct
import sys

OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_CTL = "1.3.6.1.4.1.311.10.1"
OID_CATALOG_LIST = "1.3.6.1.4.1.311.12.1.1"
OID_CATALOG_MEMBER = "1.3.6.1.4.1.311.12.1.2"
OID_NAME_VALUE = "1.3.6.1.4.1.311.12.2.1"
OID_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
OID_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
OID_FLAT_DATA = "1.3.6.1.4.1.311.2.1.25"
OID_HASH = {"sha1": "1.3.14.3.2.26", "sha256": "2.16.840.1.101.3.4.2.1"}


def der(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + length + content


def seq(*items):
    return der(0x30, b"".join(items))


def set_of(*items):
    return der(0x31, b"".join(sorted(items)))


def oid(text):
    parts = [int(p) for p in text.split(".")]
    out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(chunk)
    return der(0x06, out)


def integer(value):
    return der(0x02, value.to_bytes((value.bit_length() + 8) // 8, "big"))


def octets(data):
    return der(0x04, data)


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def pe_ranges(data):
    """The (offset, size) ranges the PE image hash covers; None for a file
    that is not a PE image."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directory = optional + (96 if magic == 0x10B else 112)
    checksum = optional + 64
    entry = directory + 4 * 8
    headers_size = struct.unpack_from("<I", data, optional + 60)[0]
    table, table_size = struct.unpack_from("<II", data, entry)
    ranges = [(0, checksum), (checksum + 4, entry - checksum - 4), (entry + 8, headers_size - entry - 8)]
    section_table = optional + optional_size
    raw = []
    for i in range(sections):
        size, offset = struct.unpack_from("<II", data, section_table + 40 * i + 16)
        if size:
            raw.append((offset, size))
    raw.sort()
    ranges += raw
    end = max([headers_size] + [o + s for o, s in raw])
    rest = len(data) - end - (table_size if table else 0)
    if rest > 0:
        ranges.append((end, rest))
    return ranges


def padding(data):
    """The zeros an unsigned image is hashed with: signing pads it to a
    multiple of 8 bytes before the certificate table, so its catalog hash
    is that of the padded image."""
    table = struct.unpack_from("<I", data, pe_entry(data))[0]
    return b"" if table or len(data) % 8 == 0 else b"\0" * (8 - len(data) % 8)


def pe_entry(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    return pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8


def member_hash(algorithm, data):
    h = hashlib.new(algorithm)
    ranges = pe_ranges(data)
    for offset, size in ranges if ranges else [(0, len(data))]:
        h.update(data[offset:offset + size])
    if ranges:
        h.update(padding(data))
    return h.digest(), ranges is not None


def member(algorithm, name, data):
    digest, pe = member_hash(algorithm, data)
    if pe:  # SpcPeImageData: flags, file as an empty SpcLink
        value = seq(oid(OID_PE_IMAGE_DATA), seq(der(0x03, b"\0"), der(0xA0, der(0xA2, der(0x80, b"")))))
    else:
        value = seq(oid(OID_FLAT_DATA), der(0xA2, der(0x80, b"")))
    indirect = seq(value, seq(seq(oid(OID_HASH[algorithm]), der(0x05, b"")), octets(digest)))
    file_name = seq(der(0x1E, "File".encode("utf-16-be")), integer(0x10010001), octets(utf16z(name)))
    attributes = set_of(seq(oid(OID_NAME_VALUE), set_of(file_name)), seq(oid(OID_INDIRECT_DATA), set_of(indirect)))
    return seq(octets(utf16z(digest.hex().upper())), attributes)


def catalog(algorithm, files):
    members = [member(algorithm, path.replace("\\", "/").split("/")[-1], open(path, "rb").read()) for path in files]
    ctl = seq(seq(oid(OID_CATALOG_LIST)), octets(b"tavrin-test-cat!"), der(0x17, b"261221000000Z"),
              seq(oid(OID_CATALOG_MEMBER), der(0x05, b"")), seq(*members))
    signed = seq(integer(1), set_of(), seq(oid(OID_CTL), der(0xA0, ctl)), set_of())
    return seq(oid(OID_SIGNED_DATA), der(0xA0, signed))


def main(args):
    algorithm = "sha1"
    if args[:1] == ["--pe-hash"]:
        digest, _ = member_hash(args[1], open(args[2], "rb").read())
        print(digest.hex())
        return 0
    out = None
    files = []
    while args:
        a = args.pop(0)
        if a == "--hash":
            algorithm = args.pop(0)
        elif a == "--out":
            out = args.pop(0)
        else:
            files.append(a)
    if out is None or algorithm not in OID_HASH:
        print(__doc__, file=sys.stderr)
        return 2
    with open(out, "wb") as f:
        f.write(catalog(algorithm, files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
