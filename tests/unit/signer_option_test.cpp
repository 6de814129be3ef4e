/*
 * The command's signer options: which go together, the usage error of
 * each that does not, and the PFX's password read from the environment
 * variable named or from standard input (a pipe here), never echoed into
 * an error.
 */
#include "command_line.h"
#include "signer_option.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

TEST(SignerOptions, WhichGoTogether)
{
    struct options_case {
        const char* signer; /* NULL: --signer not given */
        const char* env;    /* NULL: --password-env not given */
        bool in;
        std::string error;
    };
    const options_case cases[] = {
        {NULL, NULL, false, ""},
        {"self", NULL, false, ""},
        {"SELF", NULL, false, ""},
        {"pfx:me.pfx", "PFX_PASSWORD", false, ""},
        {"pfx:C:\\keys\\me.pfx", NULL, true, ""},
        {"PFX:me.pfx", NULL, true, ""},
        {"pfx:me.pfx", NULL, false,
         "--signer pfx:FILE needs --password-env NAME or --password-stdin (a password is never taken from the command "
         "line)"},
        {"pfx:", "P", false, "--signer takes self or pfx:FILE, not \"pfx:\""},
        {"me.pfx", NULL, false, "--signer takes self or pfx:FILE, not \"me.pfx\""},
        {"", NULL, false, "--signer takes self or pfx:FILE, not \"\""},
        {"self", "P", false, "--password-env is for --signer pfx:FILE"},
        {NULL, NULL, true, "--password-stdin is for --signer pfx:FILE"},
        {"pfx:me.pfx", "P", true, "--password-env and --password-stdin cannot be used together"},
        {"pfx:me.pfx", "", false, "--password-env needs the name of an environment variable"},
        {"pfx:me.pfx", "P=x", false, "--password-env takes the name of an environment variable, not \"P=x\""},
    };
    for (const options_case& c : cases) {
        SCOPED_TRACE(std::string(c.signer ? c.signer : "(no --signer)") + " " + (c.env ? c.env : "(no env)") +
                     (c.in ? " stdin" : ""));
        signer_arguments a;
        a.signer_given = c.signer != NULL;
        a.signer = c.signer ? c.signer : "";
        a.password_env_given = c.env != NULL;
        a.password_env = c.env ? c.env : "";
        a.password_stdin = c.in;
        EXPECT_EQ(c.error, check_signer_arguments(a));
    }
}

TEST(SignerOptions, ParsedFromTheCommandLineAndRefusedForAnInstallation)
{
    struct line_case {
        std::vector<std::wstring> args;
        std::string error;
        std::string signer, env;
        bool in;
    };
    const std::string install_only = "--signer, --password-env and --password-stdin are for --make-package and "
                                     "--make-catalog";
    const line_case cases[] = {
        {{L"--signer", L"pfx:me.pfx", L"--password-env", L"P", L"x.inf"}, install_only, "pfx:me.pfx", "P", false},
        {{L"--signer=pfx:me.pfx", L"--password-stdin", L"x.inf"}, install_only, "pfx:me.pfx", "", true},
        {{L"--signer", L"self", L"x.inf"}, install_only, "self", "", false},
        {{L"--signer", L"pfx:me.pfx", L"x.inf"},
         "--signer pfx:FILE needs --password-env NAME or --password-stdin (a password is never taken from the command "
         "line)",
         "pfx:me.pfx", "", false},
        {{L"--password-stdin=yes", L"x.inf"}, "--password-stdin takes no value", "", "", false},
        {{L"x.inf", L"--signer"}, "--signer needs a value (SIGNER)", "", "", false},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.size() << " arguments, " << c.error);
        command_line cl = parse_command_line(c.args);
        EXPECT_EQ(ACTION_USAGE_ERROR, cl.action);
        EXPECT_EQ(c.error, cl.error);
        EXPECT_EQ(c.signer, cl.signer.signer);
        EXPECT_EQ(c.env, cl.signer.password_env);
        EXPECT_EQ(c.in, cl.signer.password_stdin);
    }
    EXPECT_NE(std::string::npos, option_help().find("--signer SIGNER"));
    EXPECT_NE(std::string::npos, option_help().find("--password-env NAME"));
    EXPECT_NE(std::string::npos, option_help().find("--password-stdin"));
}

signer_arguments pfx_with_env(const char* name)
{
    signer_arguments a;
    a.signer_given = true;
    a.signer = "pfx:me.pfx";
    a.password_env_given = true;
    a.password_env = name;
    return a;
}

TEST(SignerOptions, PasswordFromTheNamedEnvironmentVariable)
{
    const std::string long_value(5000, 'w');
    SetEnvironmentVariableW(L"TAVRIN_TEST_PFX_PASSWORD", L"p\u00e4ss words");
    SetEnvironmentVariableW(L"TAVRIN_TEST_EMPTY", L"");
    SetEnvironmentVariableW(L"TAVRIN_TEST_LONG", std::wstring(long_value.begin(), long_value.end()).c_str());
    SetEnvironmentVariableW(L"TAVRIN_TEST_UNSET", NULL);
    struct variable {
        const char* name;
        bool set;
        std::string value;
    };
    const variable cases[] = {
        {"TAVRIN_TEST_PFX_PASSWORD", true, "p\xC3\xA4ss words"},
        {"TAVRIN_TEST_EMPTY", true, ""},
        {"TAVRIN_TEST_LONG", true, long_value},
        {"TAVRIN_TEST_UNSET", false, ""},
    };
    for (const variable& c : cases) {
        SCOPED_TRACE(c.name);
        std::string password = "old", error;
        EXPECT_EQ(c.set, read_signer_password(pfx_with_env(c.name), &password, &error));
        EXPECT_EQ(c.value, password);
        if (!c.set) {
            EXPECT_EQ(std::string("the environment variable ") + c.name + " (--password-env) is not set", error);
        }
    }
    SetEnvironmentVariableW(L"TAVRIN_TEST_PFX_PASSWORD", NULL);
    SetEnvironmentVariableW(L"TAVRIN_TEST_EMPTY", NULL);
    SetEnvironmentVariableW(L"TAVRIN_TEST_LONG", NULL);
}

/* Reads the password with standard input a pipe that holds input. */
bool read_from_pipe(const std::string& input, std::string* password, std::string* error)
{
    HANDLE read_end = NULL, write_end = NULL;
    /* Room for the whole input: nothing reads it before it is written. */
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, NULL, 65536));
    DWORD written = 0;
    if (!input.empty()) {
        EXPECT_TRUE(WriteFile(write_end, input.data(), (DWORD)input.size(), &written, NULL));
    }
    CloseHandle(write_end);
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, read_end);
    signer_arguments a;
    a.signer_given = true;
    a.signer = "pfx:me.pfx";
    a.password_stdin = true;
    bool ok = read_signer_password(a, password, error);
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(read_end);
    return ok;
}

TEST(SignerOptions, PasswordFromTheFirstLineOfStandardInput)
{
    struct input_case {
        std::string input;
        bool ok;
        std::string password;
        std::string error;
    };
    const input_case cases[] = {
        {"s3cret words\r\nnext line\n", true, "s3cret words", ""},
        {"s3cret words\n", true, "s3cret words", ""},
        {"no line end", true, "no line end", ""},
        {"\n", true, "", ""},
        {"", true, "", ""},
        {"p\xC3\xA4ss\n", true, "p\xC3\xA4ss", ""},
        {std::string(4097, 'x') + "\n", false, "", "the password on standard input is longer than 4096 bytes"},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        std::string password = "old", error;
        EXPECT_EQ(c.ok, read_from_pipe(c.input, &password, &error));
        EXPECT_EQ(c.password, password);
        EXPECT_EQ(c.error, error);
    }
}

TEST(SignerOptions, SelfReadsNoPassword)
{
    signer_arguments a;
    a.signer_given = true;
    a.signer = "self";
    std::string password = "old", error;
    EXPECT_TRUE(read_signer_password(a, &password, &error));
    EXPECT_EQ("", password);
    EXPECT_EQ("", error);
}

} // namespace
