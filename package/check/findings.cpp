/*
 * The rule table: each rule's id and severity, in one place for both.
 */
#include "findings.h"

namespace tavrin {

/* The documented table (docs/package-check.md) in the same order. Ids are
 * never renamed or reused: parents and CI scripts match on them. */
const package_rule k_package_rules[] = {
    {"inf-path", FINDING_ERROR},
    {"inf-unreadable", FINDING_ERROR},
    {"inf-unstamped", FINDING_ERROR},
    {"signature-not-nt", FINDING_ERROR},
    {"provider-missing", FINDING_WARNING},
    {"provider-microsoft", FINDING_WARNING},
    {"class-missing", FINDING_WARNING},
    {"class-guid-malformed", FINDING_ERROR},
    {"class-mismatch", FINDING_WARNING},
    {"driverver-missing", FINDING_ERROR},
    {"driverver-malformed", FINDING_ERROR},
    {"pnplockdown-missing", FINDING_WARNING},
    {"catalog-unnamed", FINDING_WARNING},
    {"catalog-path", FINDING_ERROR},
    {"catalog-absent", FINDING_ERROR},
    {"models-none", FINDING_WARNING},
    {"models-undecorated", FINDING_ERROR},
    {"models-decoration-malformed", FINDING_ERROR},
    {"models-section-missing", FINDING_WARNING},
    {"models-line-no-install", FINDING_WARNING},
    {"models-line-no-hardware-id", FINDING_WARNING},
    {"hardware-id-string-undefined", FINDING_WARNING},
    {"install-section-missing", FINDING_WARNING},
    {"hardware-id-unlisted", FINDING_WARNING},
    {"windows-served", FINDING_INFO},
    {"windows-unserved", FINDING_ERROR},
    {"copyfiles-section-missing", FINDING_ERROR},
    {"file-unlisted", FINDING_ERROR},
    {"file-from-layout", FINDING_WARNING},
    {"file-disk-undefined", FINDING_ERROR},
    {"file-absent", FINDING_ERROR},
    {"catalog-unreadable", FINDING_ERROR},
    {"catalog-not-catalog", FINDING_ERROR},
    {"catalog-unsigned", FINDING_ERROR},
    {"catalog-body-changed", FINDING_ERROR},
    {"catalog-bad-signature", FINDING_ERROR},
    {"catalog-hash-missing", FINDING_ERROR},
    {"catalog-file-unreadable", FINDING_ERROR},
    {"catalog-signer", FINDING_INFO},
    {"catalog-windows-trust", FINDING_INFO},
};

const size_t k_package_rule_count = sizeof k_package_rules / sizeof k_package_rules[0];

const package_rule* find_package_rule(const std::string& id)
{
    for (const package_rule& r : k_package_rules)
        if (id == r.id)
            return &r;
    return NULL;
}

const char* severity_name(finding_severity severity)
{
    return severity == FINDING_ERROR ? "error" : severity == FINDING_WARNING ? "warning" : "info";
}

} // namespace tavrin
