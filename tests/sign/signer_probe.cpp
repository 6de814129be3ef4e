/*
 * The signers from outside, for openssl to judge (signer_openssl_test.sh):
 *
 *   signer_probe self ALG OUT.cer DIGEST OUT.sig
 *   signer_probe pfx FILE env NAME|stdin PATH ALG OUT.cer DIGEST OUT.sig
 *
 * makes the package's own signer (vendor "Tavrin Tests", device
 * "Widget ü", package widget.cat) or opens FILE with the password read as
 * the command reads it (--password-env NAME, or --password-stdin with PATH
 * as standard input), writes its certificate to OUT.cer and the signature
 * of the digest in the file DIGEST (made with ALG: sha1, sha256, sha384,
 * sha512) to OUT.sig. On failure prints the error and exits 1.
 */
#include "package/sign/self_signed.h"
#include "package/sign/signer_choice.h"
#include "signer_option.h"

#include "base/text.h"

#include <windows.h>
#include <stdio.h>

#include <string>

using namespace tavrin;

namespace {

int failed(const std::string& why)
{
    printf("%s\n", why.c_str());
    return 1;
}

bool read_bytes(const std::wstring& path, std::string* out)
{
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == NULL)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out->append(buffer, n);
    fclose(f);
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> args(argv + 1, argv + argc);
    const bool self = args.size() == 5 && args[0] == L"self";
    if (!self && !(args.size() == 8 && args[0] == L"pfx"))
        return failed("usage: signer_probe self ALG OUT.cer DIGEST OUT.sig | pfx FILE env NAME|stdin PATH ALG ...");
    const std::wstring* rest = &args[self ? 1 : 4];
    const struct {
        const wchar_t* name;
        hash_algorithm algorithm;
    } algorithms[] = {{L"sha1", hash_algorithm::sha1},
                      {L"sha256", hash_algorithm::sha256},
                      {L"sha384", hash_algorithm::sha384},
                      {L"sha512", hash_algorithm::sha512}};
    hash_algorithm algorithm = hash_algorithm::sha256;
    bool known = false;
    for (const auto& a : algorithms)
        if (rest[0] == a.name) {
            algorithm = a.algorithm;
            known = true;
        }
    if (!known)
        return failed("unknown algorithm " + utf8(rest[0]));

    signer s;
    std::string error;
    if (self) {
        if (!make_self_signed_signer({"Tavrin Tests", "Widget \xC3\xBC", "widget.cat"}, &s, &error))
            return failed(error);
    } else {
        signer_arguments a;
        a.signer_given = true;
        a.signer = "pfx:" + utf8(args[1]);
        if (args[2] == L"env") {
            a.password_env_given = true;
            a.password_env = utf8(args[3]);
        } else {
            a.password_stdin = true;
            HANDLE in = CreateFileW(args[3].c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
            if (in == INVALID_HANDLE_VALUE)
                return failed("cannot open " + utf8(args[3]));
            SetStdHandle(STD_INPUT_HANDLE, in);
        }
        std::string problem = check_signer_arguments(a);
        if (!problem.empty())
            return failed(problem);
        std::string password;
        signer_choice choice;
        if (!read_signer_password(a, &password, &error) || !parse_signer_text(a.signer, &choice, &error) ||
            !open_chosen_signer(choice, &password, &s, &error))
            return failed(error);
    }
    std::string digest;
    if (!read_bytes(rest[2], &digest))
        return failed("cannot read " + utf8(rest[2]));
    if (!write_certificate_file(rest[1], s.certificate, &error))
        return failed(error);
    std::string signature = s.sign(algorithm, digest, &error);
    if (signature.empty())
        return failed(error);
    FILE* out = _wfopen(rest[3].c_str(), L"wb");
    if (out == NULL || fwrite(signature.data(), 1, signature.size(), out) != signature.size())
        return failed("cannot write " + utf8(rest[3]));
    fclose(out);
    printf("signed\n");
    return 0;
}
