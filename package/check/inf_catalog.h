/*
 * The catalog of an INF's package (inf_catalog.cpp): the files it lists
 * are exactly those the package check finds the amd64 install copying,
 * with the INF first, and the hardware ids those of the amd64 models; the
 * catalog is the one CatalogFile names (CatalogFile.NTamd64 first, as the
 * check reads it), beside the INF.
 */
#ifndef TAVRIN_PACKAGE_INF_CATALOG_H
#define TAVRIN_PACKAGE_INF_CATALOG_H

#include "package/catalog/catalog_writer.h"

#include <string>

namespace tavrin {

/* Whom the INF names: its Provider and the device description of its
 * first amd64 model (%strings% filled in; "" where it names none). */
struct inf_package_names {
    std::string provider; /* UTF-8 */
    std::string device;
};

/* What the catalog of the INF at inf_path lists and where it goes, into
 * *out (its algorithm set to algorithm), and, when names is not null, whom
 * the INF names. Returns "" or, when the INF does not say it, why: the INF
 * does not open or was never stamped, names no catalog or a path for it,
 * or a file its install copies is not listed or not in the package (the
 * check's sentence). */
std::string inf_catalog_request(const std::wstring& inf_path, hash_algorithm algorithm, catalog_request* out,
                                inf_package_names* names = nullptr);

/* The catalog of the INF at inf_path made, signed by signer and written
 * beside it; *catalog_path (when not NULL) receives its full path. Returns
 * "" or why not. */
std::string make_inf_catalog(const std::wstring& inf_path, hash_algorithm algorithm, const signer& signer,
                             std::wstring* catalog_path);

} // namespace tavrin

#endif
