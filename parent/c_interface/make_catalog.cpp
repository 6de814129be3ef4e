/*
 * The catalog call of the C interface (tavrin_make_catalog): the options
 * read within the caller's size, the signer the options choose (the
 * package's own, named after its Provider, first device and catalog, with
 * its certificate written beside the catalog; or the user's PFX), the
 * catalog made by the package library, and the outcome written within the
 * caller's size. The password is copied once, handed to the signer, and
 * wiped.
 */
#include <tavrin/parent.h>

#include "parent/c_interface/c_struct.h"
#include "package/check/inf_catalog.h"
#include "package/sign/self_signed.h"
#include "package/sign/signer_choice.h"
#include "base/text.h"

#include <windows.h>
#include <string.h>

#include <utility>

using namespace tavrin;

/* Where each field of the options ends: of a caller's struct only whole
 * fields are taken (half a pointer would later be read through). A field
 * added to the struct is added here too. */
static constexpr size_t k_catalog_options_ends[] = {
    FIELD_END(tavrin_catalog_options, size),   FIELD_END(tavrin_catalog_options, inf_path),
    FIELD_END(tavrin_catalog_options, sha1),   FIELD_END(tavrin_catalog_options, signer),
    FIELD_END(tavrin_catalog_options, password),
};
static_assert(k_catalog_options_ends[sizeof k_catalog_options_ends / sizeof k_catalog_options_ends[0] - 1] ==
                  sizeof(tavrin_catalog_options),
              "every field of tavrin_catalog_options is in k_catalog_options_ends");
static_assert(sizeof k_catalog_options_ends / sizeof k_catalog_options_ends[0] ==
                  field_count<tavrin_catalog_options>(),
              "every field of tavrin_catalog_options is in k_catalog_options_ends");

/* The catalog made; "" or why not. */
static std::string make_catalog(const tavrin_catalog_options& o, std::string* password, std::wstring* catalog,
                                std::wstring* certificate)
{
    if (o.inf_path == NULL || o.inf_path[0] == '\0')
        return "no INF given (inf_path)";
    const hash_algorithm algorithm = o.sha1 ? hash_algorithm::sha1 : hash_algorithm::sha256;
    catalog_request request;
    inf_package_names names;
    std::string wrong = inf_catalog_request(wide(o.inf_path), algorithm, &request, &names);
    if (!wrong.empty())
        return wrong;
    signer_choice choice;
    signer chosen;
    if (!parse_signer_text(text_or_empty(o.signer), &choice, &wrong) ||
        !open_chosen_signer(choice, password, &chosen, &wrong))
        return wrong;
    if (!choice.own)
        return make_inf_catalog(wide(o.inf_path), algorithm, chosen, catalog);
    /* The package's own: its certificate names what the INF names, and
     * goes beside the catalog. */
    const std::wstring& path = request.catalog_path;
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring cer = path.substr(0, path.size() - 4) + L".cer"; /* the request's catalog ends in .cat */
    const package_identity identity = {names.provider, names.device, utf8(path.substr(slash + 1))};
    if (!make_self_signed_signer(identity, &chosen, &wrong))
        return wrong;
    wrong = write_catalog(request, chosen);
    if (!wrong.empty() || !write_certificate_file(cer, chosen.certificate, &wrong))
        return wrong;
    *catalog = path;
    *certificate = cer;
    return "";
}

extern "C" {

void tavrin_catalog_options_init(tavrin_catalog_options* options, size_t size)
{
    init_sized(options, size);
}

void tavrin_catalog_outcome_init(tavrin_catalog_outcome* outcome, size_t size)
{
    init_sized(outcome, size);
}

int tavrin_make_catalog(const tavrin_catalog_options* options, tavrin_catalog_outcome* outcome)
{
    if (outcome == NULL || !HOLDS(outcome->size, tavrin_catalog_outcome, error)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    tavrin_catalog_outcome out;
    tavrin_catalog_outcome_init(&out, sizeof out);
    bool ok = false;
    std::string password;
    try {
        std::wstring catalog, certificate;
        std::string wrong;
        if (options == NULL || !HOLDS(options->size, tavrin_catalog_options, inf_path)) {
            wrong = "no catalog options, or of a size too small to hold inf_path";
            SetLastError(ERROR_INVALID_PARAMETER);
        } else {
            /* The caller's options, extended with the defaults to ours. */
            tavrin_catalog_options o;
            tavrin_catalog_options_init(&o, sizeof o);
            memcpy(&o, options, whole_fields(options->size, k_catalog_options_ends));
            password = text_or_empty(o.password);
            wrong = make_catalog(o, &password, &catalog, &certificate);
        }
        ok = wrong.empty();
        copy_cut(out.error, sizeof out.error, wrong);
        copy_cut(out.catalog_path, sizeof out.catalog_path, utf8(catalog));
        copy_cut(out.certificate_path, sizeof out.certificate_path, utf8(certificate));
    } catch (...) {
        ok = false;
        copy_cut(out.error, sizeof out.error, "the parent library ran out of memory");
    }
    SecureZeroMemory(password.data(), password.size());
    give_outcome(outcome, out);
    return ok ? 1 : 0;
}

} // extern "C"
