/* tavrin-install's argument handling, in-process: what each command line
 * asks for, and the usage error of each that cannot run. */
#include "command_line.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Cuts a line at its spaces. A run of spaces, or one at either end, gives no empty argument, and
// an empty line gives no arguments at all. Quotes mean nothing here, so a test whose value holds a
// space passes the arguments as a list instead.
std::vector<std::wstring> split(const std::wstring& line)
{
    std::vector<std::wstring> args;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(L' ', at);
        if (end == std::wstring::npos)
            end = line.size();
        // False when a space stands right at at, as on the second space of "a  b"; that is what
        // keeps empty arguments out.
        if (end > at)
            args.push_back(line.substr(at, end - at));
        // After the last argument this is one past the line's size, which is why the loop tests
        // with < and not with !=.
        at = end + 1;
    }
    return args;
}

// Cuts each wide character to its low byte, which is right for ASCII alone. It serves the traces
// and failure messages; expected values are compared with the parser's own strings, so a mangled
// character here cannot decide a test.
std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// The fields are compared for refused lines too, since parsing goes on after the first problem:
// "--frobnicate x.inf --json" reports the unknown option and still has its INF and the j flag. A
// parser that stopped at the first error would fail these rows.
TEST(CommandLine, EachLineAsksForWhatItSays)
{
    struct Case {
        const wchar_t* line;
        command_action action;
        // Empty for help and version as well: "--frobnicate --version" asks for the version and
        // drops the problem with the unknown option.
        std::string error;
        // With two INFs the first is kept: "a.inf b.inf" leaves a.inf here and names both in the
        // error.
        std::wstring inf;
        std::string hardware_id; /* and the flags as "qvjs" letters */
        // The letters stand in the order q, v, j, s of the set below, not in the line's order. An
        // option refused for its value sets no flag (--json=1 leaves this empty), while a pair
        // refused as a conflict leaves both set, as "qv" shows.
        std::string flags;
        // 600 is the default. A refused value leaves it in place: 0, 86401, -5 and an empty value
        // are told in the error but not stored, while the limits 1 and 86400 themselves are taken.
        unsigned long time_limit_s;
    } cases[] = {
        {L"x.inf", ACTION_RUN, "", L"x.inf", "", "", 600},
        {L"--hardware-id USB\\VID_1 x.inf", ACTION_RUN, "", L"x.inf", "USB\\VID_1", "", 600},
        {L"--hardware-id=USB\\VID_1 x.inf", ACTION_RUN, "", L"x.inf", "USB\\VID_1", "", 600},
        {L"x.inf --quiet --json", ACTION_RUN, "", L"x.inf", "", "qj", 600},
        {L"--verbose --show-setup-log x.inf --time-limit 5", ACTION_RUN, "", L"x.inf", "", "vs", 5},
        {L"--time-limit 1 x.inf", ACTION_RUN, "", L"x.inf", "", "", 1},
        {L"--time-limit=86400 x.inf", ACTION_RUN, "", L"x.inf", "", "", 86400},
        /* "--" ends the options; a value is taken whatever it looks like */
        {L"-- --quiet.inf", ACTION_RUN, "", L"--quiet.inf", "", "", 600},
        {L"--hardware-id --help x.inf", ACTION_RUN, "", L"x.inf", "--help", "", 600},
        {L"- ", ACTION_RUN, "", L"-", "", "", 600},
        /* help and version anywhere, over any problem */
        {L"-h", ACTION_HELP, "", L"", "", "", 600},
        {L"/?", ACTION_HELP, "", L"", "", "", 600},
        {L"x.inf --help", ACTION_HELP, "", L"x.inf", "", "", 600},
        {L"--frobnicate --version", ACTION_VERSION, "", L"", "", "", 600},
        {L"--version --help", ACTION_HELP, "", L"", "", "", 600},
        {L"-- -h", ACTION_RUN, "", L"-h", "", "", 600},
        /* usage errors: the first problem is the one told */
        {L"", ACTION_USAGE_ERROR, "no INF given", L"", "", "", 600},
        {L"--json", ACTION_USAGE_ERROR, "no INF given", L"", "", "j", 600},
        {L"a.inf b.inf", ACTION_USAGE_ERROR, "more than one INF given: a.inf, b.inf", L"a.inf", "", "", 600},
        {L"--frobnicate x.inf --json", ACTION_USAGE_ERROR, "unknown option --frobnicate", L"x.inf", "", "j", 600},
        {L"-q x.inf", ACTION_USAGE_ERROR, "unknown option -q", L"x.inf", "", "", 600},
        {L"x.inf --device-id", ACTION_USAGE_ERROR, "--device-id needs a value (ID)", L"x.inf", "", "", 600},
        {L"--json=1 x.inf", ACTION_USAGE_ERROR, "--json takes no value", L"x.inf", "", "", 600},
        {L"--time-limit 0 x.inf", ACTION_USAGE_ERROR, "--time-limit takes whole seconds from 1 to 86400, not \"0\"",
         L"x.inf", "", "", 600},
        {L"--time-limit 86401 x.inf", ACTION_USAGE_ERROR,
         "--time-limit takes whole seconds from 1 to 86400, not \"86401\"", L"x.inf", "", "", 600},
        {L"--time-limit -5 x.inf", ACTION_USAGE_ERROR, "--time-limit takes whole seconds from 1 to 86400, not \"-5\"",
         L"x.inf", "", "", 600},
        {L"--time-limit= x.inf", ACTION_USAGE_ERROR, "--time-limit takes whole seconds from 1 to 86400, not \"\"",
         L"x.inf", "", "", 600},
        {L"--installer= x.inf", ACTION_USAGE_ERROR, "--installer needs a path", L"x.inf", "", "", 600},
        {L"--check --no-check x.inf", ACTION_USAGE_ERROR, "--check and --no-check cannot be used together", L"x.inf",
         "", "", 600},
        {L"--quiet --verbose x.inf", ACTION_USAGE_ERROR, "--quiet and --verbose cannot be used together", L"x.inf",
         "", "qv", 600},
        /* ids must be whole UTF-16: a lone surrogate would arrive as U+FFFD */
        {L"--hardware-id USB\\VID_\xD800 x.inf", ACTION_USAGE_ERROR,
         "--hardware-id holds a lone UTF-16 surrogate (U+D800 at character 9), which is no character", L"x.inf", "",
         "", 600},
        {L"--device-id=\xDC00X x.inf", ACTION_USAGE_ERROR,
         "--device-id holds a lone UTF-16 surrogate (U+DC00 at character 1), which is no character", L"x.inf", "", "",
         600},
        {L"x.inf --user-sid S\xDBFF", ACTION_USAGE_ERROR,
         "--user-sid holds a lone UTF-16 surrogate (U+DBFF at character 2), which is no character", L"x.inf", "", "",
         600},
        {L"--hardware-id A\xD83D\xDE00 x.inf", ACTION_RUN, "", L"x.inf", "A\xF0\x9F\x98\x80", "", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        // A new command_line for each row, so no option carries over from the line before.
        command_line cl = parse_command_line(split(c.line));
        EXPECT_EQ(c.action, cl.action);
        EXPECT_EQ(c.error, cl.error);
        EXPECT_TRUE(c.inf == cl.inf) << narrow(cl.inf);
        // The ids arrive in UTF-8. The pair D83D DE00 is the one character U+1F600 and becomes the
        // four bytes F0 9F 98 80. A lone half is refused, with its place counted from 1: the eight
        // characters of "USB\VID_" put it at 9.
        EXPECT_EQ(c.hardware_id, cl.hardware_id);
        // Rebuilds the row's letters from the four switches, so one comparison covers both the
        // switches that must be set and those that must not.
        std::string flags;
        const std::pair<char, bool> set[] = {{'q', cl.quiet}, {'v', cl.verbose}, {'j', cl.json}, {'s', cl.show_setup_log}};
        for (const auto& f : set)
            if (f.second)
                flags.push_back(f.first);
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.time_limit_s, cl.time_limit_s);
    }
}

// The arguments are given as a list, because split would cut the device id at its space. The
// quotes inside the id must come through as they are, and U+00E9 must become the two bytes C3 A9.
TEST(CommandLine, UserSidAutoAndValuesKeepTheirBytes)
{
    command_line cl = parse_command_line({L"--user-sid", L"auto", L"--device-id", L"USB\\VID_1209&PID_0001\\SN \"\x00e9\"",
                                          L"x.inf"});
    EXPECT_EQ(ACTION_RUN, cl.action);
    // "auto" is not stored as a SID: it sets this flag and leaves user_sid empty, so a caller has
    // to look at the flag before it reads an empty user_sid as none given.
    EXPECT_TRUE(cl.user_sid_auto);
    EXPECT_EQ("", cl.user_sid);
    EXPECT_EQ("USB\\VID_1209&PID_0001\\SN \"\xc3\xa9\"", cl.device_id) << "UTF-8";
    // The whole command_line is replaced, so the flag from the first parse cannot linger. Here the
    // value comes after an equals sign, and a SID that is spelled out leaves the flag clear.
    cl = parse_command_line({L"--user-sid=S-1-5-21-1", L"x.inf"});
    EXPECT_FALSE(cl.user_sid_auto);
    EXPECT_EQ("S-1-5-21-1", cl.user_sid);
}

// A target takes two or three numbers (10.0 or 10.0.19045) or the word none; one number or four
// are refused. Both options are also taken without --check, so neither depends on it.
TEST(CommandLine, CheckTakesWarningsAsErrorsAndATargetWindows)
{
    struct Case {
        const wchar_t* line;
        std::string error;
        bool warnings_as_errors;
        // Stays empty when the value is refused, so "ten" turns up in the error text and not here.
        std::string target_windows;
    } cases[] = {
        {L"--check x.inf", "", false, ""},
        {L"--check --warnings-as-errors x.inf", "", true, ""},
        {L"--warnings-as-errors x.inf", "", true, ""},
        {L"--target-windows 10.0.19045 --check x.inf", "", false, "10.0.19045"},
        {L"--target-windows=10.0 x.inf", "", false, "10.0"},
        {L"--target-windows none x.inf", "", false, "none"},
        {L"--target-windows ten x.inf", "--target-windows takes a version such as 10.0.19045, or none, not \"ten\"",
         false, ""},
        {L"--target-windows 10 x.inf", "--target-windows takes a version such as 10.0.19045, or none, not \"10\"",
         false, ""},
        {L"--target-windows 10.0.19045.1 x.inf",
         "--target-windows takes a version such as 10.0.19045, or none, not \"10.0.19045.1\"", false, ""},
        {L"--warnings-as-errors=1 x.inf", "--warnings-as-errors takes no value", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        command_line cl = parse_command_line(split(c.line));
        // The table has no action column: with no help, version or list among the rows, an empty
        // error means the line runs and any other means a usage error.
        EXPECT_EQ(c.error.empty() ? ACTION_RUN : ACTION_USAGE_ERROR, cl.action);
        EXPECT_EQ(c.error, cl.error);
        EXPECT_EQ(c.warnings_as_errors, cl.warnings_as_errors);
        EXPECT_EQ(c.target_windows, cl.target_windows);
    }
}

// Of the required options, each of the four "needs" rows leaves out one and expects that one
// named. An empty folder is told before the missing options: "--make-package= --vid 1209"
// complains of the folder and not of --pid.
TEST(CommandLine, MakePackageTakesTheDeviceAndNoInf)
{
    // The shortest complete line: the folder and the four required options. Rows append to it, so
    // an error they expect can come only from what was appended.
    const wchar_t* const whole = L"--make-package C:\\pkg --vid 1209 --pid 0001 --device-name Widget --vendor Contoso";
    struct Case {
        std::wstring line;
        std::string error;
    } cases[] = {
        {whole, ""},
        {std::wstring(whole) + L" --mi 00 --interface-guid {01234567-89AB-CDEF-0123-456789ABCDEF} --driver-version "
                               L"2.0.0.1 --replace --json",
         ""},
        {std::wstring(whole) + L" --quiet", ""},
        /* the library checks the values; the parser takes them as given */
        {L"--make-package C:\\pkg --vid 12G --pid 1 --device-name x --vendor y", ""},
        {std::wstring(whole) + L" x.inf", "--make-package takes no INF (x.inf): it makes one in its folder"},
        {L"--make-package C:\\pkg --pid 0001 --device-name Widget --vendor Contoso", "--make-package needs --vid"},
        {L"--make-package C:\\pkg --vid 1209 --device-name Widget --vendor Contoso", "--make-package needs --pid"},
        {L"--make-package C:\\pkg --vid 1209 --pid 0001 --vendor Contoso", "--make-package needs --device-name"},
        {L"--make-package C:\\pkg --vid 1209 --pid 0001 --device-name Widget", "--make-package needs --vendor"},
        {std::wstring(whole) + L" --hardware-id USB\\VID_1209&PID_0001",
         "--hardware-id cannot be used with --make-package"},
        {std::wstring(whole) + L" --check", "--check cannot be used with --make-package"},
        {std::wstring(whole) + L" --trust-signer", "--trust-signer cannot be used with --make-package"},
        {L"--vid 1209 x.inf", "--vid is an option of --make-package"},
        {L"--replace x.inf", "--replace is an option of --make-package"},
        {L"--make-package", "--make-package needs a value (DIR)"},
        {L"--make-package= --vid 1209", "--make-package needs a folder"},
        {std::wstring(whole) + L" --replace=yes", "--replace takes no value"},
        /* the signer's options go with it (their own rows are the signer option's) */
        {std::wstring(whole) + L" --signer self", ""},
        {std::wstring(whole) + L" --signer pfx:C:\\me.pfx --password-env PFX_PASSWORD", ""},
        {std::wstring(whole) + L" --signer pfx:C:\\me.pfx --password-stdin", ""},
        {std::wstring(whole) + L" --password-stdin", "--password-stdin is for --signer pfx:FILE"},
        {L"--signer self x.inf", "--signer, --password-env and --password-stdin are for --make-package and --make-catalog"},
        {std::wstring(whole) + L" --list", "--list and --make-package cannot be used together"},
        {std::wstring(whole) + L" --remove oem3.inf", "--remove and --make-package cannot be used together"},
        {std::wstring(whole) + L" --make-catalog", "--make-catalog and --make-package cannot be used together"},
        {std::wstring(whole) + L" --keep-devices", "--keep-devices goes with --remove only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        // No value in this table holds a space, so split can be used; names with spaces are parsed
        // from lists further down.
        command_line cl = parse_command_line(split(c.line.c_str()));
        EXPECT_EQ(c.error, cl.error);
        EXPECT_EQ(c.error.empty() ? ACTION_RUN : ACTION_USAGE_ERROR, cl.action);
    }
    // The rows above check errors and actions alone; from here on, the values that reach the
    // fields are checked.
    command_line cl = parse_command_line(split((std::wstring(whole) + L" --mi 0a --driver-version 1.2.3.4").c_str()));
    EXPECT_TRUE(cl.make_package);
    EXPECT_EQ(L"C:\\pkg", cl.package_dir);
    EXPECT_EQ("1209", cl.vid);
    // The ids stay text, so leading zeros are kept: 0001 does not become 1, nor 0a below a number.
    EXPECT_EQ("0001", cl.pid);
    EXPECT_EQ("0a", cl.mi);
    EXPECT_EQ("Widget", cl.device_name);
    EXPECT_EQ("Contoso", cl.vendor);
    EXPECT_EQ("1.2.3.4", cl.driver_version);
    EXPECT_FALSE(cl.replace);
    // A device name with a space and quotes needs the list form. The literal is broken after
    // \x00df because the e that follows is a hex digit and would be read as part of the escape.
    cl = parse_command_line({L"--make-package", L"p", L"--vid", L"1209", L"--pid", L"0001", L"--device-name",
                             L"Gr\x00fc\x00df" L"e \"x\"", L"--vendor", L"V", L"--replace"});
    // U+00FC becomes C3 BC and U+00DF becomes C3 9F. This literal is broken before its e for the
    // same reason as the one above.
    EXPECT_EQ("Gr\xc3\xbc\xc3\x9f" "e \"x\"", cl.device_name) << "UTF-8";
    EXPECT_TRUE(cl.replace);
    cl = parse_command_line({L"--make-package", L"p", L"--vid", L"1209", L"--pid", L"0001", L"--device-name",
                             std::wstring(L"A") + (wchar_t)0xD800, L"--vendor", L"V"});
    // The name is "A" and then half a pair, so the half is character 2. The message has the same
    // form as for the ids of an installation.
    EXPECT_EQ("--device-name holds a lone UTF-16 surrogate (U+D800 at character 2), which is no character", cl.error);
}

// Parsing and the length check are two steps: parse_command_line accepts ids of any length in
// these rows, and check_answers then names the one that is too long. A caller that left out the
// second step would pass such an id on.
TEST(CommandLine, IdsTheInstallerCannotTakeAreRefusedBeforeAnything)
{
    struct Case {
        const char* what;
        // Given as a list, since the long ids are built at run time.
        std::vector<std::wstring> args;
        // The limit is 511 bytes of UTF-8, not characters: 511 ASCII letters fit and 512 do not,
        // while 300 times U+00E9, at two bytes each, count as 600.
        std::string problem;
    } cases[] = {
        {"ids that fit", {L"--hardware-id", std::wstring(511, L'h'), L"--device-id", std::wstring(511, L'd'), L"x.inf"},
         ""},
        {"a hardware id of 512 bytes", {L"--check", L"--hardware-id", std::wstring(512, L'h'), L"x.inf"},
         "the hardware id is longer than 511 bytes (512)"},
        {"a device id of 32,000 characters", {L"--device-id", std::wstring(32000, L'd'), L"x.inf"},
         "the device id is longer than 511 bytes (32000)"},
        {"a user SID of 300 two-byte characters", {L"--user-sid", std::wstring(300, L'\x00e9'), L"x.inf"},
         "the user SID is longer than 511 bytes (600)"},
    };
    for (const Case& c : cases) {
        // Traces the description and not the arguments, which run to 32000 characters.
        SCOPED_TRACE(c.what);
        command_line cl = parse_command_line(c.args);
        // The length must not become a usage error of the parser; if it does, its error text is
        // printed here.
        EXPECT_EQ(ACTION_RUN, cl.action) << cl.error;
        EXPECT_EQ(c.problem, check_answers(cl));
    }
}

// The last part of the path decides, in any letter case, up to its first dot and without the
// spaces before it: "com1.x.INF" is COM1 and "Lpt9 .inf" is LPT9. A folder called nul does not
// count, nor do longer names such as console or com10. COM0 is reserved, and so is LPT with a
// superscript three.
TEST(CommandLine, ReservedDeviceNamesAreNamedAsSuch)
{
    struct Case {
        const wchar_t* inf;
        std::string problem; /* "" : not a device name (then the file is looked for) */
    } cases[] = {
        {L"nul.inf", "nul.inf is not an INF file: Windows reserves the name NUL for a device, whatever its extension "
                     "(rename the INF)"},
        {L"CON.inf", "CON.inf is not an INF file: Windows reserves the name CON for a device, whatever its "
                     "extension (rename the INF)"},
        {L"C:\\drivers\\com1.x.INF", "C:\\drivers\\com1.x.INF is not an INF file: Windows reserves the name COM1 "
                                   "for a device, whatever its extension (rename the INF)"},
        {L"drivers/Lpt9 .inf", "drivers/Lpt9 .inf is not an INF file: Windows reserves the name LPT9 for a device, "
                               "whatever its extension (rename the INF)"},
        {L"aux.inf", "aux.inf is not an INF file: Windows reserves the name AUX for a device, whatever its extension "
                     "(rename the INF)"},
        {L"nul\\missing-here.inf", ""},
        {L"console.inf", ""},
        {L"com0.inf", "com0.inf is not an INF file: Windows reserves the name COM0 for a device, whatever its "
                      "extension (rename the INF)"},
        {L"com10.inf", ""},
        {L"LPT\x00b3.inf", "LPT\xc2\xb3.inf is not an INF file: Windows reserves the name LPT\xc2\xb3 for a device, "
                            "whatever its extension (rename the INF)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.inf));
        const std::string problem = check_inf_file(c.inf);
        // An empty problem does not mean that check_inf_file returns nothing: the file is then
        // looked for, and the result may tell of that instead. So these rows ask just that the
        // text does not speak of a reserved name.
        if (c.problem.empty()) {
            EXPECT_EQ(std::string::npos, problem.find("reserves")) << problem;
        } else {
            EXPECT_EQ(c.problem, problem);
        }
    }
}

} // namespace

// The order of the options does not matter, and help wins over the list. An INF is refused with
// its name, while options of an installation, such as --check or a hardware id, share one message
// that tells what --list goes with.
TEST(CommandLine, ListTakesNoInfAndOnlyAllAndJson)
{
    struct Case {
        const wchar_t* line;
        command_action action;
        std::string error;
        // Set even where the line is refused: "--all" without --list is an error, yet the switch
        // itself was read.
        bool all;
        bool json;
    } cases[] = {
        {L"--list", ACTION_LIST, "", false, false},
        {L"--list --all", ACTION_LIST, "", true, false},
        {L"--json --all --list", ACTION_LIST, "", true, true},
        {L"--list --help", ACTION_HELP, "", false, false},
        {L"--list x.inf", ACTION_USAGE_ERROR, "--list takes no INF: x.inf", false, false},
        {L"--all", ACTION_USAGE_ERROR, "--all goes with --list", true, false},
        {L"--all x.inf", ACTION_USAGE_ERROR, "--all goes with --list", true, false},
        {L"--list --hardware-id USB\\VID_1", ACTION_USAGE_ERROR, "--list goes only with --all and --json", false,
         false},
        {L"--list --check", ACTION_USAGE_ERROR, "--list goes only with --all and --json", false, false},
        {L"--list --user-sid auto", ACTION_USAGE_ERROR, "--list goes only with --all and --json", false, false},
        {L"--list=1", ACTION_USAGE_ERROR, "--list takes no value", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        command_line cl = parse_command_line(split(c.line));
        EXPECT_EQ(c.action, cl.action);
        EXPECT_EQ(c.error, cl.error);
        EXPECT_EQ(c.all, cl.all);
        EXPECT_EQ(c.json, cl.json);
    }
    // The two spaces before the name and the one after it match the option's own entry in the
    // help, so a mention such as "with --list." in another entry does not satisfy the check.
    EXPECT_NE(std::string::npos, option_help().find("  --list "));
    EXPECT_NE(std::string::npos, option_help().find("  --all "));
}

namespace {

/* --remove takes its name and no INF; --keep-devices only with it; the
 * options of an installation are refused with it. */
TEST(CommandLine, RemoveTakesANameAndNoInf)
{
    const struct {
        const wchar_t* line;
        command_action action;
        std::string error;
        // The name is kept as written, be it an oem file name, an INF's own name or a hardware id;
        // the parser does not tell them apart. It is also kept when a later option or an INF makes
        // the line an error.
        std::string name;
        // True for "--keep-devices x.inf" although that line is refused, but false for
        // "--keep-devices=1", where the switch itself was malformed and not taken.
        bool keep_devices;
    } cases[] = {
        {L"--remove oem3.inf", ACTION_RUN, "", "oem3.inf", false},
        {L"--remove=USB\\VID_1&PID_2 --keep-devices", ACTION_RUN, "", "USB\\VID_1&PID_2", true},
        {L"--keep-devices --remove tavrin_sample.inf --json --time-limit 5", ACTION_RUN, "", "tavrin_sample.inf", true},
        {L"--remove oem3.inf x.inf", ACTION_USAGE_ERROR, "--remove takes no INF: x.inf", "oem3.inf", false},
        {L"--remove oem3.inf --device-id D", ACTION_USAGE_ERROR, "--device-id cannot be used with --remove",
         "oem3.inf", false},
        {L"--user-sid auto --remove oem3.inf", ACTION_USAGE_ERROR, "--user-sid cannot be used with --remove",
         "oem3.inf", false},
        {L"--remove oem3.inf --no-check", ACTION_USAGE_ERROR, "--no-check cannot be used with --remove", "oem3.inf",
         false},
        {L"--remove oem3.inf --warnings-as-errors", ACTION_USAGE_ERROR,
         "--warnings-as-errors cannot be used with --remove", "oem3.inf", false},
        {L"--remove oem3.inf --target-windows none", ACTION_USAGE_ERROR,
         "--target-windows cannot be used with --remove", "oem3.inf", false},
        {L"--keep-devices x.inf", ACTION_USAGE_ERROR, "--keep-devices goes with --remove only", "", true},
        {L"--remove", ACTION_USAGE_ERROR, "--remove needs a value (NAME)", "", false},
        {L"--remove=", ACTION_USAGE_ERROR, "--remove needs the name of a package", "", false},
        {L"--keep-devices=1 --remove oem3.inf", ACTION_USAGE_ERROR, "--keep-devices takes no value", "oem3.inf",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        command_line cl = parse_command_line(split(c.line));
        EXPECT_EQ(c.action, cl.action);
        EXPECT_EQ(c.error, cl.error);
        EXPECT_EQ(c.name, cl.remove_name);
        EXPECT_EQ(c.keep_devices, cl.keep_devices);
        // remove is set together with a usable name: "--remove" with no value and "--remove=" with
        // an empty one both leave it false, so remove being true means that remove_name is not
        // empty.
        EXPECT_EQ(!c.name.empty(), cl.remove);
    }
}

/* Each task (an installation, --check, --list, --remove, --make-catalog,
 * --make-package) takes its options and refuses the others, each in the
 * words of the task or of the option. */
TEST(CommandLine, EachTaskTakesItsOptionsAndRefusesTheRestInItsWords)
{
    // The same complete line as in the --make-package test, repeated because that one is local to
    // its test.
    const std::wstring whole = L"--make-package C:\\pkg --vid 1209 --pid 0001 --device-name Widget --vendor Contoso";
    // One message for the three signer options, whichever of them was given, and the same under
    // --list and --remove. It comes before the general words of --list, as does the one for --vid.
    const std::string signer_words =
        "--signer, --password-env and --password-stdin are for --make-package and --make-catalog";
    const struct {
        std::wstring line;
        std::string error;
    } cases[] = {
        {L"--check --installer C:\\i.exe --time-limit 5 --show-setup-log --json x.inf", ""},
        {L"--check --sha1 x.inf", "--sha1 is for --make-catalog"},
        {L"--check --no-check", "--check and --no-check cannot be used together"},
        {L"--list --time-limit 5 --verbose --json", ""},
        {L"--list --sha1", "--list goes only with --all and --json"},
        {L"--list --keep-devices", "--list goes only with --all and --json"},
        {L"--list --remove oem3.inf", "--list goes only with --all and --json"},
        {L"--list --make-catalog", "--list goes only with --all and --json"},
        {L"--list --vid 1209", "--vid is an option of --make-package"},
        {L"--list --signer self", signer_words},
        {L"--remove oem3.inf --installer C:\\i.exe --time-limit 5 --show-setup-log --verbose", ""},
        {L"--remove oem3.inf --check", "--check cannot be used with --remove"},
        {L"--remove oem3.inf --all", "--all goes with --list"},
        {L"--remove oem3.inf --sha1", "--sha1 is for --make-catalog"},
        {L"--remove oem3.inf --signer self", signer_words},
        {L"--remove oem3.inf --make-catalog", "--make-catalog and --remove cannot be used together"},
        {L"--make-catalog --sha1 --remove oem3.inf", "--make-catalog and --remove cannot be used together"},
        {L"--make-catalog --time-limit 5 --warnings-as-errors --target-windows none --sha1 --signer self x.inf", ""},
        {L"--make-catalog --installer C:\\i.exe x.inf",
         "--make-catalog installs nothing: --installer is for an installation"},
        {L"--make-catalog --show-setup-log x.inf",
         "--make-catalog installs nothing: --show-setup-log is for an installation"},
        {L"--make-catalog --keep-devices x.inf", "--keep-devices goes with --remove only"},
        {L"--make-catalog --all x.inf", "--all goes with --list"},
        {L"--make-catalog", "no INF given"},
        {whole + L" --time-limit 5", "--time-limit cannot be used with --make-package"},
        {whole + L" --verbose", "--verbose cannot be used with --make-package"},
        {whole + L" --sha1", "--sha1 is for --make-catalog"},
        {whole + L" --all", "--all goes with --list"},
        {whole + L" --quiet --json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        const command_line cl = parse_command_line(split(c.line));
        EXPECT_EQ(c.error, cl.error);
        // The action is taken from the first six characters of the line, so a row that --list
        // accepts must begin with --list; with the option further along, ACTION_RUN would be
        // expected. Refused rows do not use this value.
        const command_action taken = c.line.compare(0, 6, L"--list") == 0 ? ACTION_LIST : ACTION_RUN;
        EXPECT_EQ(c.error.empty() ? taken : ACTION_USAGE_ERROR, cl.action);
    }
}

/* --trust-signer is a switch of an installation: with an INF, not with
 * --check, --list or --remove. */
TEST(CommandLine, TrustSignerGoesWithAnInstallation)
{
    // The message depends on the task: --check has words of its own, --list answers with its
    // general ones, and --remove with the form it uses for the other options of an installation.
    const struct {
        const wchar_t* line;
        command_action action;
        std::string error;
        // Tells whether the switch was read, not whether it may be used: it is true on refused
        // lines such as "--check --trust-signer x.inf", so a caller must look at action first.
        // "--trust-signer=1" leaves it false.
        bool trust_signer;
    } cases[] = {
        {L"--trust-signer x.inf", ACTION_RUN, "", true},
        {L"x.inf --hardware-id USB\\VID_1&PID_2 --trust-signer --json", ACTION_RUN, "", true},
        {L"x.inf", ACTION_RUN, "", false},
        {L"--trust-signer", ACTION_USAGE_ERROR, "no INF given", true},
        {L"--trust-signer=1 x.inf", ACTION_USAGE_ERROR, "--trust-signer takes no value", false},
        {L"--check --trust-signer x.inf", ACTION_USAGE_ERROR,
         "--trust-signer cannot be used with --check: a check trusts nothing", true},
        {L"--list --trust-signer", ACTION_USAGE_ERROR, "--list goes only with --all and --json", true},
        {L"--remove oem3.inf --trust-signer", ACTION_USAGE_ERROR, "--trust-signer cannot be used with --remove", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        command_line cl = parse_command_line(split(c.line));
        EXPECT_EQ(c.action, cl.action);
        EXPECT_EQ(c.error, cl.error);
        EXPECT_EQ(c.trust_signer, cl.trust_signer);
    }
    EXPECT_NE(std::string::npos, option_help().find("  --trust-signer "));
}

} // namespace
