/*
 * The catalog's layout, element by element, as the PKCS #7 and Microsoft
 * CTL formats give it:
 *
 *   ContentInfo { signedData, [0] SignedData {
 *       version, digestAlgorithms, { szOID_CTL, [0] CTL },
 *       [0] certificates?, [1] crls?, signerInfos } }
 *   CTL { subjectUsage (catalog list), listIdentifier?, sequenceNumber?,
 *         thisUpdate, nextUpdate?, subjectAlgorithm, trustedSubjects?,
 *         [0] extensions? }
 *   trusted subject { tag, attributes { SPC_INDIRECT_DATA {
 *       { type (PE image data, or other), value? },
 *       { { digest algorithm, parameters? }, digest } }, ... } }
 *
 * A member whose hash algorithm is unknown is left out: it can match no
 * file this check hashes.
 */
#include "catalog_reader.h"

namespace tavrin {

// Reads a catalog file's bytes into a catalog_content: the file hashes its members carry, the
// bytes its signature covers, and what the first signer says of their digest. read_catalog opens
// the PKCS #7 layers from the outside in, hands the trust list to read_ctl, which passes its
// subjects on to read_members, and then turns to the signer infos. The readers move forward
// through their fields, so the order of the calls is the order of the format. Nothing here
// computes a hash or verifies a signature; the values are gathered for the caller to compare.
// Failures come back as a phrase, with "" for success.
static const uint8_t OID_SIGNED_DATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
static const uint8_t OID_CTL[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01};
static const uint8_t OID_CATALOG_LIST[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0C, 0x01, 0x01};
static const uint8_t OID_INDIRECT_DATA[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
static const uint8_t OID_PE_IMAGE_DATA[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
static const uint8_t OID_MESSAGE_DIGEST[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};

// One known hash algorithm and the content bytes of the object identifier that names it.
struct algorithm_oid {
    hash_algorithm algorithm;
    uint8_t oid[9];
    // How many bytes of oid are in use. The array has room for the longest entry, so the sha1 row
    // fills 5 of 9 and the rest are zero; a comparison over all 9 would not match its identifier.
    size_t size;
};

static const algorithm_oid ALGORITHM_OIDS[] = {
    {hash_algorithm::sha1, {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5},
    {hash_algorithm::sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {hash_algorithm::sha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {hash_algorithm::sha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
};

/* The algorithm an AlgorithmIdentifier names; false when it is unknown. */
static bool read_algorithm(const der_element& identifier, hash_algorithm* out)
{
    der_reader fields(identifier.content);
    der_element oid;
    if (identifier.tag != DER_SEQUENCE || !fields.next(&oid))
        return false;
    // Only the identifier is compared. Parameters after it are not looked at, so an absent and a
    // NULL parameter give the same result.
    for (const algorithm_oid& known : ALGORITHM_OIDS) {
        if (der_is_oid(oid, known.oid, known.size)) {
            *out = known.algorithm;
            return true;
        }
    }
    return false;
}

/* The file hash in an SPC_INDIRECT_DATA value; false when it holds none
 * this check knows. */
static bool read_indirect_data(const der_element& value, catalog_member* out)
{
    der_reader fields(value.content);
    der_element data, message_digest, algorithm, hash, type;
    if (value.tag != DER_SEQUENCE || !fields.next_if(DER_SEQUENCE, &data) ||
        !fields.next_if(DER_SEQUENCE, &message_digest))
        return false;
    der_reader data_fields(data.content);
    if (!data_fields.next_if(DER_OID, &type))
        return false;
    der_reader digest_fields(message_digest.content);
    // read_algorithm writes into out before the hash has been read, so out may be half filled when
    // this returns false. The caller must then drop it, as read_members does.
    if (!digest_fields.next(&algorithm) || !read_algorithm(algorithm, &out->algorithm) ||
        !digest_fields.next_if(DER_OCTET_STRING, &hash))
        return false;
    // Another type is no failure: the member is kept with pe_image false, which tells its hash
    // apart from that of a PE image.
    out->pe_image = der_is_oid(type, OID_PE_IMAGE_DATA);
    out->hash.assign(hash.content.data, hash.content.data + hash.content.size);
    return true;
}

/* The members of the CTL's trustedSubjects that hold a file hash. */
static bool read_members(const der_element& subjects, std::vector<catalog_member>* out)
{
    der_reader list(subjects.content);
    der_element subject;
    while (list.next(&subject)) {
        der_reader fields(subject.content);
        der_element tag, attributes, attribute;
        if (subject.tag != DER_SEQUENCE || !fields.next_if(DER_OCTET_STRING, &tag))
            return false;
        if (!fields.next_if(DER_SET, &attributes))
            continue; /* a member without attributes names no file hash */
        der_reader each(attributes.content);
        while (each.next(&attribute)) {
            der_reader parts(attribute.content);
            der_element oid, values, value;
            if (attribute.tag != DER_SEQUENCE || !parts.next_if(DER_OID, &oid) || !parts.next_if(DER_SET, &values))
                return false;
            // A member may carry other attributes beside its hash; they are passed over, whatever
            // they hold.
            if (!der_is_oid(oid, OID_INDIRECT_DATA))
                continue;
            der_reader value_list(values.content);
            // A new member for each attribute, so nothing from a failed read carries over into the
            // next one.
            catalog_member member;
            // Only the first value of the set is read. When it gives no usable hash, this member
            // alone is left out and the catalog still reads; broken structure around it fails the
            // whole list.
            if (value_list.next(&value) && read_indirect_data(value, &member))
                out->push_back(member);
        }
        if (each.malformed())
            return false;
    }
    // The loop stops at the end of the list and also at an element that cannot be read, so
    // malformed() has to tell the two apart.
    return !list.malformed();
}

/* Reads the CTL; "" or what is wrong with it. */
static std::string read_ctl(const der_element& ctl, catalog_content* out)
{
    der_reader fields(ctl.content);
    der_element usage, skipped, algorithm, subjects, oid;
    if (ctl.tag != DER_SEQUENCE || !fields.next_if(DER_SEQUENCE, &usage))
        return "a certificate trust list without its subject usage";
    // One matching identifier among the usages is enough; an empty usage list is refused.
    bool catalog_list = false;
    der_reader usages(usage.content);
    while (usages.next(&oid))
        catalog_list = catalog_list || der_is_oid(oid, OID_CATALOG_LIST);
    if (!catalog_list)
        return "a certificate trust list that is not a catalog's (its subject usage is not the catalog list)";
    (void)fields.next_if(DER_OCTET_STRING, &skipped); /* listIdentifier */
    (void)fields.next_if(DER_INTEGER, &skipped);      /* sequenceNumber */
    // thisUpdate is required, in either time form. The second form is tried only when the first is
    // not there, so one time is consumed here and a following one is left to be taken as
    // nextUpdate.
    if (!fields.next_if(DER_UTC_TIME, &skipped) && !fields.next_if(DER_GENERALIZED_TIME, &skipped))
        return "a certificate trust list without its time";
    (void)(fields.next_if(DER_UTC_TIME, &skipped) || fields.next_if(DER_GENERALIZED_TIME, &skipped));
    // The subject algorithm and the trusted subjects are both SEQUENCEs, told apart by position
    // alone, so this one must be taken first. A list that ends here is accepted and has no
    // members.
    if (!fields.next_if(DER_SEQUENCE, &algorithm))
        return "a certificate trust list without its subject algorithm";
    if (fields.next_if(DER_SEQUENCE, &subjects) && !read_members(subjects, &out->members))
        return "a certificate trust list whose members are malformed";
    (void)fields.next_if(DER_CONTEXT_0, &skipped); /* extensions */
    if (!fields.at_end())
        return "a certificate trust list with more than its fields";
    // The content without the list's own tag and length: PKCS #7 computes the message digest over
    // these bytes, and a hash that included the header would not match.
    out->signed_content = ctl.content;
    return "";
}

/* The first signer's message digest, from its signed attributes. */
static void read_signer(const der_element& signer, catalog_content* out)
{
    der_reader fields(signer.content);
    der_element version, id, algorithm, attributes, attribute;
    // A signer that cannot be read this far reports no error. It is still counted by read_catalog,
    // and has_message_digest is not set for it.
    if (signer.tag != DER_SEQUENCE || !fields.next_if(DER_INTEGER, &version) || !fields.next(&id) ||
        !fields.next_if(DER_SEQUENCE, &algorithm))
        return;
    // This is the signer's digest algorithm, which says how signed_content is to be hashed; it is
    // separate from the algorithm of each member.
    out->known_digest_algorithm = read_algorithm(algorithm, &out->digest_algorithm);
    if (!fields.next_if(DER_CONTEXT_0, &attributes))
        return;
    der_reader each(attributes.content);
    while (each.next(&attribute)) {
        der_reader parts(attribute.content);
        der_element oid, values, value;
        if (!parts.next_if(DER_OID, &oid) || !der_is_oid(oid, OID_MESSAGE_DIGEST) || !parts.next_if(DER_SET, &values))
            continue;
        der_reader value_list(values.content);
        if (value_list.next_if(DER_OCTET_STRING, &value)) {
            out->has_message_digest = true;
            out->message_digest = value.content;
        }
    }
}

// out should be newly made: members are appended to it and signers is counted up from the value it
// has. After an error it may already hold part of the catalog, so it is meaningful only when "" is
// returned.
std::string read_catalog(der_span bytes, catalog_content* out)
{
    der_reader file(bytes);
    der_element info, oid, wrapped, signed_data, version, algorithms, encapsulated, content_type, content, ctl,
        skipped, signers, signer;
    if (!file.next_if(DER_SEQUENCE, &info))
        return "not DER-encoded ASN.1 data";
    der_reader info_fields(info.content);
    if (!info_fields.next_if(DER_OID, &oid) || !der_is_oid(oid, OID_SIGNED_DATA))
        return "not PKCS #7 signed data";
    // The [0] is an explicit wrapper, so the SignedData is a complete element of its own inside it
    // and is opened in a second step.
    if (!info_fields.next_if(DER_CONTEXT_0, &wrapped) || !der_whole(wrapped.content, &signed_data) ||
        signed_data.tag != DER_SEQUENCE)
        return "PKCS #7 signed data without its content";
    der_reader fields(signed_data.content);
    if (!fields.next_if(DER_INTEGER, &version) || !fields.next_if(DER_SET, &algorithms) ||
        !fields.next_if(DER_SEQUENCE, &encapsulated))
        return "malformed PKCS #7 signed data";
    der_reader encapsulated_fields(encapsulated.content);
    if (!encapsulated_fields.next_if(DER_OID, &content_type) || !der_is_oid(content_type, OID_CTL))
        return "PKCS #7 signed data holding no certificate trust list";
    if (!encapsulated_fields.next_if(DER_CONTEXT_0, &content) || !der_whole(content.content, &ctl))
        return "PKCS #7 signed data whose certificate trust list is missing or malformed";
    std::string wrong = read_ctl(ctl, out);
    if (!wrong.empty())
        return wrong;
    (void)fields.next_if(DER_CONTEXT_0, &skipped); /* certificates */
    (void)fields.next_if(DER_CONTEXT_1, &skipped); /* crls */
    // The set must be present and last, but may be empty: the result is then still "", with no
    // signer counted.
    if (!fields.next_if(DER_SET, &signers) || !fields.at_end())
        return "malformed PKCS #7 signed data (its signer infos)";
    der_reader each(signers.content);
    while (each.next(&signer)) {
        // All signers are counted but only the first is read. The increment comes after the
        // comparison, so the first one sees 0; with two signers, signers ends at 2 and the digest
        // is the first one's.
        if (out->signers++ == 0)
            read_signer(signer, out);
    }
    if (each.malformed())
        return "malformed PKCS #7 signed data (its signer infos)";
    return "";
}

} // namespace tavrin
