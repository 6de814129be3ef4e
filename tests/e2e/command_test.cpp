/*
 * tavrin-install as scripts and people meet it: its arguments, exit codes
 * and two streams, its default output for each kind of run, "if errorlevel"
 * under cmd, and JSON Lines of every kind of run read back line by line.
 * The real command runs the real installer; stand-ins only provoke the
 * failures Wine never gives.
 */
#include "exit_status.h"
#include "program_run.h"
#include "run_streams.h"
#include "test_catalog.h"

#include <gtest/gtest.h>
#include <map>

using namespace tavrin;

namespace {

// Holds no space or quote, so the update row can pass it bare on the command line; ODD_DEVICE_ID
// has both and must be quoted and escaped there.
const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";
/* A device id that JSON has to escape. */
const char* const ODD_DEVICE_ID = "USB\\VID_1209&PID_0001\\SN \"42\"";
// Follows the message on stderr when the arguments themselves are wrong, and is compared exactly,
// so a change to the command's short usage text must be made here too. An INF that cannot be
// opened or is no INF, and an id that is too long, get their one message without it.
const char* const USAGE = "usage: tavrin-install [options] [--] PATH\\TO\\DRIVER.inf\r\n"
                          "       tavrin-install --make-package DIR --vid VVVV --pid PPPP [--mi NN]\r\n"
                          "                      --device-name TEXT --vendor TEXT [options]\r\n"
                          "       tavrin-install --make-catalog [--sha1] [--signer self|pfx:FILE]\r\n"
                          "                      PATH\\TO\\DRIVER.inf\r\n"
                          "Try 'tavrin-install --help' for more.\r\n";
const char* const STAGING_DEVICE = "Device:  none given; the INF is staged in the driver store";
// The closing text for an update that fails with last error 2. The caller puts "tavrin-install: "
// before it and the line end after it, and the same run exits with 105.
const char* const FILE_MISSING_RESULT =
    "failed: RC_FILE_MISSING (-5), a file or path of the package, or the file hashes in its catalog, cannot be "
    "found";

/* text with %PKG% (the package folder) and %WINDOWS% replaced. */
std::string expand(std::string text, const e2e_case& c)
{
    // Both folders depend on the machine and the test run, so the expected texts carry markers
    // that are filled in just before the comparison.
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::pair<std::string, std::string> names[] = {{"%PKG%", narrow(c.package)},
                                                         {"%WINDOWS%", narrow(windows)}};
    // Each search resumes at the place of the last replacement, not after it, so the text put in
    // is scanned again. A folder path that itself held its own marker would keep the loop going
    // for ever.
    for (const auto& n : names)
        for (size_t at = text.find(n.first); at != std::string::npos; at = text.find(n.first, at))
            text.replace(at, n.first.size(), n.second);
    return text;
}

// The line end goes after each part, the last one included, as the command writes it. An empty
// list gives an empty text, so a row with no lines for a stream demands that the stream stay
// empty.
std::string join_lines(const lines& parts)
{
    std::string text;
    for (const std::string& p : parts)
        text += p + "\r\n";
    return text;
}

// Each row is one run of the command, with both streams and the exit code compared, so text that
// slips onto the wrong stream fails the row. The rows share one package folder and run in order,
// which means that a new row must leave the folder's files as the later rows expect them.
TEST(Command, ArgumentsExitCodesAndStreams)
{
    const std::string hwid = SAMPLE_HWID;
    struct Case {
        std::wstring args;
        // A script such as result=0;error=2 makes the driver update report failure with that last
        // error. The command's exit code follows from it: error 2 gives 105 and error 0x800F0218
        // gives 199. With an empty script the runs here succeed.
        std::string newdev; /* the stand-in's script for the run */
        // 2 means that the arguments or the INF were refused, 3 that the package check refused the
        // package, and 4 that the installer could not be started. A failure the installer reports
        // is 100 plus the size of its negative code, so -5 becomes 105 and -99 becomes 199.
        DWORD exit_code;
        // May hold the markers that expand replaces, as may err.
        std::string out; /* exact, or only its start where out_start */
        std::string err;
        // Set for the help and version rows, where the long text has its own test and the last
        // part of the version number is left open. Those rows still demand an empty stderr.
        bool out_start;
    } cases[] = {
        /* help and version, anywhere, winning over every other problem */
        {L"--help", "", 0, "usage: tavrin-install [options] [--] PATH\\TO\\DRIVER.inf\r\n", "", true},
        {L"tavrin_sample.inf --help", "", 0, "usage: tavrin-install ", "", true},
        {L"-h", "", 0, "usage: tavrin-install ", "", true},
        {L"/?", "", 0, "usage: tavrin-install ", "", true},
        {L"--frobnicate missing.cat -h", "", 0, "usage: tavrin-install ", "", true},
        {L"--version", "", 0, "tavrin-install 1.", "", true},
        {L"tavrin_sample.inf --version", "", 0, "tavrin-install 1.", "", true},
        /* usage errors: stderr only, exit 2 */
        {L"", "", 2, "", "tavrin-install: no INF given\r\n" + std::string(USAGE), false},
        {L"--frobnicate tavrin_sample.inf", "", 2, "", "tavrin-install: unknown option --frobnicate\r\n" + std::string(USAGE), false},
        {L"-x tavrin_sample.inf", "", 2, "", "tavrin-install: unknown option -x\r\n" + std::string(USAGE), false},
        {L"tavrin_sample.inf --hardware-id", "", 2, "",
         "tavrin-install: --hardware-id needs a value (ID)\r\n" + std::string(USAGE), false},
        {L"a.inf b.inf", "", 2, "", "tavrin-install: more than one INF given: a.inf, b.inf\r\n" + std::string(USAGE), false},
        {L"--time-limit 0 tavrin_sample.inf", "", 2, "",
         "tavrin-install: --time-limit takes whole seconds from 1 to 86400, not \"0\"\r\n" + std::string(USAGE), false},
        {L"--time-limit=1.5 tavrin_sample.inf", "", 2, "",
         "tavrin-install: --time-limit takes whole seconds from 1 to 86400, not \"1.5\"\r\n" + std::string(USAGE), false},
        {L"--quiet=yes tavrin_sample.inf", "", 2, "", "tavrin-install: --quiet takes no value\r\n" + std::string(USAGE), false},
        {L"--quiet --verbose tavrin_sample.inf", "", 2, "",
         "tavrin-install: --quiet and --verbose cannot be used together\r\n" + std::string(USAGE), false},
        /* a catalog made installs nothing; --sha1 is the catalog's */
        {L"--sha1 tavrin_sample.inf", "", 2, "", "tavrin-install: --sha1 is for --make-catalog\r\n" + std::string(USAGE),
         false},
        {L"--make-catalog --hardware-id X tavrin_sample.inf", "", 2, "",
         "tavrin-install: --make-catalog installs nothing: --hardware-id is for an installation\r\n" +
             std::string(USAGE),
         false},
        {L"--make-catalog --check tavrin_sample.inf", "", 2, "",
         "tavrin-install: --make-catalog installs nothing: --check is for an installation\r\n" + std::string(USAGE),
         false},
        {L"--make-catalog --trust-signer tavrin_sample.inf", "", 2, "",
         "tavrin-install: --make-catalog installs nothing: --trust-signer is for an installation\r\n" +
             std::string(USAGE),
         false},
        {L"--make-catalog missing.inf", "", 2, "", "tavrin-install: cannot open missing.inf: File not found. (error 2)\r\n",
         false},
        /* the INF, checked before anything is printed or started */
        {L"-- --help", "", 2, "", "tavrin-install: --help is not an INF file (the name must end in .inf)\r\n", false},
        {L"tavrin_sample.cat", "", 2, "", "tavrin-install: tavrin_sample.cat is not an INF file (the name must end in .inf)\r\n", false},
        {L"folder.inf", "", 2, "", "tavrin-install: folder.inf is a folder, not an INF file\r\n", false},
        {L"missing.inf", "", 2, "", "tavrin-install: cannot open missing.inf: File not found. (error 2)\r\n", false},
        {L"--hardware-id " + std::wstring(512, L'x') + L" tavrin_sample.inf", "", 2, "",
         "tavrin-install: the hardware id is longer than 511 bytes (512)\r\n", false},
        {L"--check --hardware-id " + std::wstring(32000, L'x') + L" tavrin_sample.inf", "", 2, "",
         "tavrin-install: the hardware id is longer than 511 bytes (32000)\r\n", false},
        {L"--hardware-id USB\\VID_\xD800 tavrin_sample.inf", "", 2, "",
         "tavrin-install: --hardware-id holds a lone UTF-16 surrogate (U+D800 at character 9), which is no "
         "character\r\n" + std::string(USAGE), false},
        {L"--device-id \xDFFF tavrin_sample.inf", "", 2, "",
         "tavrin-install: --device-id holds a lone UTF-16 surrogate (U+DFFF at character 1), which is no "
         "character\r\n" + std::string(USAGE), false},
        /* names Windows keeps for devices, whatever the extension */
        {L"nul.inf", "", 2, "",
         "tavrin-install: nul.inf is not an INF file: Windows reserves the name NUL for a device, whatever its "
         "extension (rename the INF)\r\n", false},
        {L"--no-check CON.inf", "", 2, "",
         "tavrin-install: CON.inf is not an INF file: Windows reserves the name CON for a device, whatever its "
         "extension (rename the INF)\r\n", false},
        {L"--check com1.inf", "", 2, "",
         "tavrin-install: com1.inf is not an INF file: Windows reserves the name COM1 for a device, whatever its "
         "extension (rename the INF)\r\n", false},
        /* refused by the package check: its findings, then the refusal */
        {L"nocat\\tavrin_sample.inf", "", 3, "",
         "tavrin-install: check error: the catalog tavrin_sample.cat that the INF names is not beside it in "
         "%PKG%\\nocat\\ [catalog-absent]\r\n"
         "tavrin-install: the package check refused the package; nothing was started (--no-check installs "
         "anyway)\r\n", false},
        {L"--quiet nocat\\tavrin_sample.inf", "", 3, "",
         "tavrin-install: the package check refused the INF: the catalog tavrin_sample.cat that the INF names is "
         "not beside it in %PKG%\\nocat\\\r\n", false},
        /* runs */
        {L"UPPER.INF --quiet", "", 0, "", "", false},
        {L"--quiet -- tavrin_sample.inf", "", 0, "", "", false},
        /* a limit even a slow machine keeps; that 1 is taken is command_line_test's row */
        {L"--quiet --time-limit 120 tavrin_sample.inf", "", 0, "", "", false},
        {L"--quiet --hardware-id " + widen(hwid) + L" tavrin_sample.inf", "result=0;error=2", 105, "",
         "  The system can not find the file or path specified (%PKG%\\tavrin_sample.inf).\r\n"
         "tavrin-install: " + std::string(FILE_MISSING_RESULT) + "\r\n", false},
        {L"--hardware-id " + widen(hwid) + L" tavrin_sample.inf", "result=0;error=0x800F0218", 199,
         "Package: %PKG%\\tavrin_sample.inf\r\nDevice:  " + hwid + "\r\n",
         "  Unhandled error 0x800F0218 (-2146500072)\r\n"
         "  Windows error code 2148467224 (FormatMessage error code 317)\r\n"
         "tavrin-install: failed: RC_UNHANDLED (-99), any other failure\r\n", false},
        {L"--installer tavrin_sample.cat tavrin_sample.inf", "", 4,
         "Package: %PKG%\\tavrin_sample.inf\r\nDevice:  none given; the INF is staged in the driver store\r\n",
         "tavrin-install: cannot start %PKG%\\tavrin_sample.cat: Bad EXE format for %PKG%\\tavrin_sample.cat. "
         "(error 193)\r\n", false},
    };
    // Made once for the whole table, so the extra folders, the second INF and the new catalog
    // below are there for each row.
    e2e_case c = prepare_case({NEWDEV});
    // The name ends in .inf, so it passes the check of the extension and reaches the one that
    // tells a folder from a file.
    ASSERT_TRUE(CreateDirectoryW((c.package + L"\\folder.inf").c_str(), NULL));
    /* An INF named in capitals, with content of its own: staging an INF
     * whose content is already in the prefix's inf folder names the copy
     * there, so the sample staged under another name would change what
     * every later staging of it is called. */
    ASSERT_TRUE(CreateDirectoryW((c.package + L"\\nocat").c_str(), NULL));
    // Only the INF is copied, not its catalog, which is what makes the package check report
    // catalog-absent for this folder.
    CopyFileW((c.package + L"\\tavrin_sample.inf").c_str(), (c.package + L"\\nocat\\tavrin_sample.inf").c_str(), FALSE);
    // A semicolon starts a comment in an INF, so the added line changes the content, and with it
    // the file's hash, but not what the INF installs.
    write_text_file(c.package + L"\\UPPER.INF",
                    read_text_file(c.package + L"\\tavrin_sample.inf") + "; named in capitals\r\n");
    /* Its catalog is the sample's, so that catalog must list both. */
    std::string error;
    // Must come after UPPER.INF is written, since the catalog is made from the files as they are
    // at that moment. It replaces the sample's catalog under the same name, and both INFs are then
    // covered when the rows run them.
    ASSERT_TRUE(write_test_catalog(c.package + L"\\tavrin_sample.cat",
                                   {c.package + L"\\tavrin_sample.inf", c.package + L"\\UPPER.INF"}, &error))
        << error;
    const std::wstring command = place_command(c);
    for (const Case& row : cases) {
        // Two rows carry ids of 512 and 32000 characters, so the trace keeps just the first 60
        // characters of the arguments.
        SCOPED_TRACE(narrow(row.args.substr(0, 60)));
        // The package folder is the working folder of the run, which lets the rows name their INFs
        // by relative paths and still see full paths under %PKG% in the output.
        program_run run = run_program(command, row.args, c.package, case_env(c, row.newdev));
        // Expanded before the comparison because a row with out_start cuts the real output to the
        // length of this text, and that length has to be the one after the markers are filled in.
        const std::string out = expand(row.out, c);
        EXPECT_EQ(row.exit_code, run.exit_code);
        // If the real output is shorter than the expected start, substr returns what there is and
        // the comparison fails as it should, without an exception.
        EXPECT_EQ(out, row.out_start ? run.out.substr(0, out.size()) : run.out);
        EXPECT_EQ(expand(row.err, c), run.err);
    }
}

// Ties the help text to the options the command takes and to the table in exit_status.h, so an
// option or exit code added in one place and not in the other is noticed here.
TEST(Command, LongHelpHasEveryOptionAndTheExitCodeTable)
{
    e2e_case c = prepare_case();
    program_run run = run_program(place_command(c), L"--help", c.package, {});
    EXPECT_EQ(0u, run.exit_code);
    // An option that takes a value is listed with the value's name, so the help has to show both.
    // The entries are plain substrings: "--list" is also found inside the longer synopsis line, so
    // this list proves that a text is present and not that it has a description of its own.
    const char* const options[] = {"--hardware-id ID", "--device-id ID", "--user-sid SID", "--installer PATH",
                                   "--time-limit SEC", "--show-setup-log", "--verbose", "--quiet", "--json",
                                   "--check", "--no-check", "--warnings-as-errors", "--target-windows VER",
                                   "--list", "--all", "tavrin-install --list [--all] [--json]", "--make-catalog",
                                   "--sha1", "--make-package DIR", "--vid VVVV", "--pid PPPP", "--mi NN",
                                   "--device-name TEXT", "--vendor TEXT", "--interface-guid GUID",
                                   "--driver-version A.B.C.D", "--replace", "--help", "--version", "JSON Lines",
                                   "--remove NAME", "tavrin-install --remove NAME [--keep-devices]",
                                   "--keep-devices", "--trust-signer", "--signer SIGNER", "--password-env NAME",
                                   "--password-stdin"};
    for (const char* o : options)
        EXPECT_NE(std::string::npos, run.out.find(o)) << o;
    /* Each option is described once. */
    std::map<std::string, int> described;
    // A description starts with exactly two spaces and the option; the synopsis lines are indented
    // further and are not counted. The key runs from the third character to the next space, so "
    // --vid VVVV ..." counts for "--vid". On a line with no further space, the length becomes huge
    // and substr takes the rest of the line.
    for (const std::string& line : split_lines(run.out, "\r\n"))
        if (line.compare(0, 4, "  --") == 0)
            described[line.substr(2, line.find(' ', 2) - 2)]++;
    for (const auto& d : described)
        EXPECT_EQ(1, d.second) << d.first << " is described " << d.second << " times";
    std::string table;
    // The table comes with bare line feeds while the command writes CR LF, so it is rebuilt line
    // by line. The search then needs the whole table as one block directly under its heading, and
    // a row that is changed, moved or left out fails it.
    for (const std::string& line : split_lines(exit_code_table(), "\n"))
        table += line + "\r\n";
    EXPECT_NE(std::string::npos, run.out.find("Exit codes:\r\n" + table)) << run.out;
}

/* What a person sees by default, with the output in a file or pipe: the
 * package and device, notes, explanations on stderr, one closing line. */
TEST(Command, DefaultOutputSaysWhatHappened)
{
    // Used both to build the arguments and to build the expected texts, so the two cannot drift
    // apart.
    const std::string hwid = SAMPLE_HWID;
    struct Case {
        const char* what;
        std::wstring args;
        std::string newdev;
        DWORD exit_code;
        // Given without line ends; join_lines adds them, and markers are expanded line by line.
        lines out, err;
        // Left empty when the order between the streams is not tested, and the second run is then
        // skipped.
        lines merged; /* both streams on one pipe, as 2>&1 */
        // The script's send bytes go down the pipe as the installer's messages, and then= and
        // exit= say how the process ends. The rows that leave this field out run the real
        // installer against the newdev script.
        std::string fake = ""; /* a stand-in installer's script, in place of the installer */
    } cases[] = {
        {"staging",
         L"tavrin_sample.inf",
         "",
         0,
         {"Package: %PKG%\\tavrin_sample.inf", "Device:  none given; the INF is staged in the driver store",
          "Staged as tavrin_sample.inf in the driver store; Windows installs it when the device is plugged in."},
         {},
         {}},
        {"update",
         L"--hardware-id " + widen(hwid) + L" --device-id " + widen(DEVICE_ID) + L" tavrin_sample.inf",
         "",
         0,
         {"Package: %PKG%\\tavrin_sample.inf", "Device:  " + hwid + " (instance " + DEVICE_ID + ")",
          "Installed the driver for " + hwid + "."},
         {},
         {}},
        {"update needing a reboot, then staged: exit 3010",
         L"--hardware-id " + widen(hwid) + L" tavrin_sample.inf",
         "result=0;error=3010",
         3010,
         {"Package: %PKG%\\tavrin_sample.inf", "Device:  " + hwid,
          "  The driver was installed successfully, but a reboot is required.",
          "Windows must restart to finish installing the driver for " + hwid +
              "; the INF is staged as tavrin_sample.inf in the driver store."},
         {},
         {}},
        {"an update failing with last error 0",
         L"--hardware-id " + widen(hwid) + L" tavrin_sample.inf",
         "result=0;error=0",
         199,
         {"Package: %PKG%\\tavrin_sample.inf", "Device:  " + hwid},
         {"  Unhandled error 0x0 (0)", "  Windows gave no reason for the failure (its last error was 0)",
          "tavrin-install: failed: RC_UNHANDLED (-99), any other failure"},
         {}},
        {"failure",
         L"--hardware-id " + widen(hwid) + L" tavrin_sample.inf",
         "result=0;error=2",
         105,
         {"Package: %PKG%\\tavrin_sample.inf", "Device:  " + hwid},
         {"  The system can not find the file or path specified (%PKG%\\tavrin_sample.inf).",
          "tavrin-install: " + std::string(FILE_MISSING_RESULT)},
         {"Package: %PKG%\\tavrin_sample.inf", "Device:  " + hwid,
          "  The system can not find the file or path specified (%PKG%\\tavrin_sample.inf).",
          "tavrin-install: " + std::string(FILE_MISSING_RESULT)}},
        /* the library's verdict decides, whatever frames came before it */
        {"two results", L"tavrin_sample.inf", "", 4, {"Package: %PKG%\\tavrin_sample.inf", STAGING_DEVICE},
         {"tavrin-install: the installer sent 2 results"}, {}, "send=0807000700"},
        {"an unknown byte after the result", L"tavrin_sample.inf", "", 4,
         {"Package: %PKG%\\tavrin_sample.inf", STAGING_DEVICE},
         {"tavrin-install: the installer sent an unknown message type 0x0A"}, {}, "send=0807000A"},
        {"a frame cut after the result", L"tavrin_sample.inf", "", 4,
         {"Package: %PKG%\\tavrin_sample.inf", STAGING_DEVICE},
         {"tavrin-install: the installer closed the pipe in the middle of a message"}, {}, "send=08070000616263"},
        {"the installer killed during the update", L"tavrin_sample.inf", "", 4,
         {"Package: %PKG%\\tavrin_sample.inf", STAGING_DEVICE},
         {"tavrin-install: the installer closed the pipe without sending a result"}, {}, "send=05;then=kill;exit=1"},
    };
    // Unlike the table of arguments, each row gets a package folder of its own.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        const std::wstring command = place_command(c);
        std::vector<env_var> env = case_env(c, row.newdev);
        std::wstring args = row.args;
        // The option goes in front of the row's own arguments, so the row still reads as a plain
        // run of the sample INF. The path is put in without quotes, which works because the test
        // folders hold no space.
        if (!row.fake.empty()) {
            std::wstring fake;
            ASSERT_TRUE(place_standin_installer(c.dir, &fake));
            args = L"--installer " + fake + L" " + args;
            env.push_back({L"TAVRIN_FAKE_INSTALLER", widen(row.fake)});
        }
        program_run run = run_program(command, args, c.package, env);
        lines out, err;
        for (const std::string& l : row.out)
            out.push_back(expand(l, c));
        for (const std::string& l : row.err)
            err.push_back(expand(l, c));
        EXPECT_EQ(row.exit_code, run.exit_code);
        EXPECT_EQ(join_lines(out), run.out);
        EXPECT_EQ(join_lines(err), run.err);
        // The command runs a second time in the same folder with the same environment, so a row
        // that gives merged lines must describe a run that says the same when repeated. The failed
        // update that uses it does.
        if (!row.merged.empty()) {
            lines merged;
            for (const std::string& l : row.merged)
                merged.push_back(expand(l, c));
            // The last argument sends stderr down the stdout pipe, so the text of both is read
            // from out. The package and device lines must come before the explanations; if the
            // command held its stdout text back while it wrote to stderr, they would arrive last
            // and this comparison would fail.
            program_run together = run_program(command, args, c.package, env, true);
            EXPECT_EQ(join_lines(merged), together.out) << "both streams readable together, in order";
        }
    }
}

/* --verbose: every line of the installer's log as it comes, the waits for
 * Windows as plain lines, no control characters outside a console. */
TEST(Command, VerboseShowsEveryLogLine)
{
    // The update is scripted to succeed, but no hardware id is given, so the run stages the INF
    // and its log shows empty ids.
    e2e_case c = prepare_case({NEWDEV});
    program_run run = run_program(place_command(c), L"--verbose tavrin_sample.inf", c.package, case_env(c));
    EXPECT_EQ(0u, run.exit_code) << run.err;
    EXPECT_EQ("", run.err);
    // Allows a carriage return only directly before a line feed and a line feed only directly
    // after a carriage return. A lone carriage return, such as a progress line uses to overwrite
    // itself, therefore fails, and so do tabs and escape sequences.
    for (size_t i = 0; i < run.out.size(); i++) {
        // Without the cast, a byte of 0x80 or more would be negative where char is signed, and
        // text beyond ASCII would be taken for control bytes.
        unsigned char ch = (unsigned char)run.out[i];
        bool line_end = ch == '\r' && i + 1 < run.out.size() && run.out[i + 1] == '\n';
        bool after_cr = ch == '\n' && i > 0 && run.out[i - 1] == '\r';
        EXPECT_TRUE(ch >= 0x20 || line_end || after_cr) << "control byte " << (int)ch << " at " << i;
    }
    lines got = split_lines(run.out, "\r\n");
    ASSERT_FALSE(got.empty());
    // Log texts can arrive with a line feed of their own. If the command added its line end
    // without dropping that one, an empty line or a stray line feed would show up here.
    for (const std::string& line : got)
        EXPECT_TRUE(!line.empty() && line.back() != '\n') << "a text shown without its line end:\n" << run.out;
    EXPECT_EQ("Package: " + narrow(c.package) + "\\tavrin_sample.inf", got.front());
    EXPECT_EQ("Staged as tavrin_sample.inf in the driver store; Windows installs it when the device is plugged in.",
              got.back());
    // These lines must appear in this order, but others may stand between them. A # stands for one
    // digit, as the length of the wait differs from run to run.
    const lines expected = {
        "  got parameter tavrin_sample.inf",
        "  got device_id: ''",
        "  got hardware_id: ''",
        "  got user_sid: ''",
        "  CoCreateInstance failed; hr = 80040154",
        "  ... waiting for Windows",
        "  Copying inf file (for the next time device is plugged) - please wait...",
        "  ... Windows answered after #.# s",
        expand("  copied inf to %WINDOWS%\\inf\\tavrin_sample.inf", c),
        "  re-enumerating driver node <root>...",
        "  failed to locate device_id <root>: 13",
        "  syslog reader thread terminating",
    };
    // Kept across the expected lines, so each search starts after the previous match. That checks
    // the order and stops one output line from serving two expectations.
    size_t at = 0;
    for (const std::string& want : expected) {
        while (at < got.size()) {
            // A copy, because the digits are masked only for an expected line that holds a #. "
            // ... Windows answered after 1.5 s" becomes "#.#" and matches, while 12.5 would become
            // "##.#" and would not. The other lines keep their digits, so hr = 80040154 is
            // compared as it is.
            std::string line = got[at];
            for (char& ch : line)
                if (want.find('#') != std::string::npos && ch >= '0' && ch <= '9')
                    ch = '#';
            if (line == want)
                break;
            at++;
        }
        EXPECT_LT(at, got.size()) << "missing, or out of order: " << want << "\n" << run.out;
        // Steps past the line just matched. After a miss the position is already at the end and
        // stays there, so the expected lines that follow are reported too; the first failure is
        // the one to look at.
        at = at < got.size() ? at + 1 : at;
    }
}

/* cmd's "if errorlevel 1" is true for an exit code of 1 or more: every
 * failure must be one, and the result code stays readable from it. */
TEST(Command, ErrorlevelCatchesEveryFailureInCmd)
{
    // The nested tests pin the exact code, since "if errorlevel N" means N or more. With 199, the
    // tests for 1 and 199 hold and the one for 200 does not, so -99 is echoed; 105 lies in the
    // same way between 105 and 106. Another failure code, such as 150, echoes nothing. A raw -99
    // would be below 1 and echo OK, which is why the command must not pass the installer's code on
    // unchanged.
    struct Case {
        const char* what;
        std::string newdev;
        std::string said;
    } cases[] = {
        {"success", "", "OK"},
        {"an installer failure, -99", "result=0;error=0x800F0218", "FAILED RC-99"},
        {"an installer failure, -5", "result=0;error=2", "FAILED RC-5"},
    };
    // Gives cmd.exe by its full path, so the search path has no say in which one runs.
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case({NEWDEV});
        const std::wstring command = place_command(c);
        /* Wine's cmd takes the line after /c as it is (no outer quotes to
         * strip), so the command's path must hold no space: the test
         * folders hold none. */
        const std::wstring line = L"/c " + command + L" --quiet --hardware-id \"" + widen(SAMPLE_HWID) +
                                  L"\" tavrin_sample.inf 2>nul & if errorlevel 1 (if errorlevel 199 (if not "
                                  L"errorlevel 200 (echo FAILED RC-99)) else if errorlevel 105 (if not errorlevel "
                                  L"106 (echo FAILED RC-5))) else (echo OK)";
        // Fails here with a plain cause when the folder holds a space, before cmd can split the
        // path and give an output that is harder to read. The hardware id stands in quotes because
        // cmd takes a bare & as the end of a command.
        ASSERT_EQ(std::wstring::npos, command.find(L' '));
        // The echoed word is the whole of stdout: --quiet keeps the command's own stdout empty and
        // 2>nul drops its errors.
        program_run run = run_program(std::wstring(system) + L"\\cmd.exe", line, c.package, case_env(c, row.newdev));
        EXPECT_EQ(row.said + "\r\n", run.out);
    }
}

// Values are held as text whatever their JSON type, so true, 0 and null are compared as "true",
// "0" and "null". A field that is null is therefore present, which is not the same as one that is
// absent.
typedef std::map<std::string, std::string> json_object;

/* Reads JSON Lines: every line one flat object, each with a type and a
 * time that never goes back. */
std::vector<json_object> read_json_lines(const std::string& out)
{
    // The checks are EXPECT because ASSERT can be used only in a function that returns void. A
    // line that fails to parse is reported and still added, so the objects keep the positions of
    // their lines.
    std::vector<json_object> objects;
    long long last_ms = 0;
    for (const std::string& line : split_lines(out, "\n")) {
        json_object object;
        EXPECT_TRUE(parse_json_object(line, &object)) << line;
        EXPECT_EQ(1u, object.count("type")) << line;
        // Counted before the value is read, since reading with [] would add a missing field and
        // hide its absence.
        EXPECT_EQ(1u, object.count("ms")) << line;
        long long ms = atoll(object["ms"].c_str());
        // Equal times are accepted, as several lines can be written within one millisecond. A
        // missing time reads as 0 and so usually fails here as well.
        EXPECT_LE(last_ms, ms) << "times only grow: " << line;
        last_ms = ms;
        objects.push_back(object);
    }
    return objects;
}

// Each row checks three views of one run against each other: the sequence of JSON objects, the
// closing summary and the exit code of the process. A new row gives the fields that matter to it;
// the checks after the loop over the objects hold for any row.
TEST(Command, JsonLinesOfEveryKindOfRun)
{
    const std::string sid = token_user_sid();
    const std::string hwid_arg = " --hardware-id " + std::string(SAMPLE_HWID);
    // With P1 added, this becomes the instance id of a device that the scripted system libraries
    // report as removed.
    const std::string serial = std::string(SAMPLE_HWID) + "\\";
    struct Case {
        const char* what;
        std::vector<standin> standins;
        // Starts with a space where it is not empty, because it is put directly after --json or
        // the installer's path. The sample INF is added later unless the row brings its own.
        std::string args;
        std::string newdev, setupapi, cfgmgr32;
        // A positive result is none of the installer's codes and becomes 300 plus the number, so 5
        // gives 305. A needed restart gives 3010 although the installer itself exits with 0, which
        // is why the rows hold both exit_code and installer_exit_code.
        DWORD exit_code;
        // Fields not named here are not compared, so a row need not repeat the whole summary. A
        // row whose run sends MSG_RESULT must name "code", with "-" if the summary has none,
        // because the loop below reads it with at(), which throws when the key is not there.
        json_object summary; /* fields that must be there, with these values; "-" for absent */
        lines types;         /* every object's type but MSG_LOG's and warning's */
        // With send=080705;exit=5, for example, the run shows MSG_WORK_DONE and MSG_RESULT, the
        // summary has code 5 and the process exits with 305.
        std::string fake = ""; /* a stand-in installer's script, in place of the installer */
    } cases[] = {
        {"installed", {NEWDEV}, hwid_arg + " --user-sid auto --device-id \"USB\\VID_1209&PID_0001\\SN \\\"42\\\"\"",
         "", "", "", 0,
         {{"ok", "true"}, {"outcome", "installed"}, {"code", "0"}, {"name", "RC_SUCCESS"},
          {"hardware_id", SAMPLE_HWID}, {"published_name", "-"}, {"installer_exit_code", "0"},
          {"exit_code", "0"}, {"message", "installed the driver for " + std::string(SAMPLE_HWID)},
          {"restart_needed", "false"}, {"dropped_lines", "0"}},
         {"REQ_DEVICE_ID", "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN", "MSG_BUSY_END", "MSG_WORK_DONE",
          "MSG_RESULT", "summary"}},
        {"staged", {NEWDEV, CFGMGR32, SETUPAPI}, "", "", "", "", 0,
         {{"ok", "true"}, {"outcome", "staged"}, {"code", "0"}, {"published_name", "oem7.inf"},
          {"staged_path", "C:\\windows\\inf\\oem7.inf"}, {"hardware_id", "-"}, {"installer_exit_code", "0"},
          {"exit_code", "0"}},
         {"REQ_DEVICE_ID", "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN", "MSG_BUSY_BEGIN", "MSG_BUSY_END",
          "MSG_WORK_DONE", "MSG_RESULT", "summary"}},
        {"succeeded without installing or staging", {NEWDEV, CFGMGR32, SETUPAPI}, hwid_arg,
         "result=0;error=0xE000020B", "copy_error=0xE000020B;dev0=" + serial + "P1|" + SAMPLE_HWID + "|0x0",
         "removed=" + serial + "P1", 0,
         {{"ok", "true"}, {"outcome", "succeeded"}, {"code", "0"}, {"exit_code", "0"},
          {"message", "finished without installing or staging: flagged 1 removed devices for reinstallation"}},
         {"REQ_DEVICE_ID", "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN", "MSG_BUSY_END", "MSG_BUSY_BEGIN",
          "MSG_BUSY_END", "MSG_WORK_DONE", "MSG_RESULT", "summary"}},
        {"a restart needed, then staged", {NEWDEV}, hwid_arg, "result=0;error=3010", "", "", 3010,
         {{"ok", "true"}, {"outcome", "staged"}, {"code", "0"}, {"restart_needed", "true"},
          {"published_name", "tavrin_sample.inf"}, {"installer_exit_code", "0"}, {"exit_code", "3010"},
          {"message", "Windows must restart to finish installing the driver for " + std::string(SAMPLE_HWID) +
                          "; the INF is staged as tavrin_sample.inf in the driver store"}},
         {"REQ_DEVICE_ID", "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN", "MSG_BUSY_END", "MSG_BUSY_BEGIN",
          "MSG_BUSY_END", "MSG_WORK_DONE", "MSG_RESULT", "summary"}},
        {"failed", {NEWDEV}, hwid_arg, "result=0;error=2", "", "", 105,
         {{"ok", "false"}, {"outcome", "failed"}, {"code", "-5"}, {"name", "RC_FILE_MISSING"},
          {"installer_exit_code", "-5"}, {"exit_code", "105"}, {"hardware_id", "-"}},
         {"REQ_DEVICE_ID", "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN", "MSG_BUSY_END", "MSG_WORK_DONE",
          "MSG_RESULT", "summary"}},
        {"failed, unhandled", {NEWDEV}, hwid_arg, "result=0;error=0x800F0218", "", "", 199,
         {{"ok", "false"}, {"outcome", "failed"}, {"code", "-99"}, {"name", "RC_UNHANDLED"},
          {"installer_exit_code", "-99"}, {"exit_code", "199"}},
         {"REQ_DEVICE_ID", "REQ_HARDWARE_ID", "REQ_USER_SID", "MSG_BUSY_BEGIN", "MSG_BUSY_END", "MSG_WORK_DONE",
          "MSG_RESULT", "summary"}},
        {"start-up failure", {CFGMGR32_INCOMPLETE}, hwid_arg, "", "", "", 111,
         {{"ok", "false"}, {"outcome", "failed"}, {"code", "-11"}, {"name", "RC_INIT_FAILED"},
          {"installer_exit_code", "-11"}, {"exit_code", "111"}},
         {"MSG_WORK_DONE", "MSG_RESULT", "summary"}},
        {"no result: the installer cannot start", {}, " --installer tavrin_sample.cat", "", "", "", 4,
         {{"ok", "false"}, {"outcome", "no-result"}, {"problem", "start-failed"}, {"code", "-"},
          {"installer_exit_code", "null"}, {"exit_code", "4"}},
         {"summary"}},
        {"refused by the library", {}, " --device-id " + std::string(512, 'd'), "", "", "", 2,
         {{"ok", "false"}, {"outcome", "usage-error"}, {"problem", "bad-options"},
          {"error", "the device id is longer than 511 bytes (512)"}, {"exit_code", "2"}},
         {"summary"}},
        {"refused by the package check", {}, " nocat\\tavrin_sample.inf", "", "", "", 3,
         {{"ok", "false"}, {"outcome", "refused"}, {"problem", "package-refused"}, {"code", "-"},
          {"installer_exit_code", "null"}, {"exit_code", "3"}},
         {"check", "summary"}},
        {"usage error", {}, " --frobnicate", "", "", "", 2,
         {{"ok", "false"}, {"outcome", "usage-error"}, {"error", "unknown option --frobnicate"},
          {"installer_exit_code", "null"}, {"exit_code", "2"}},
         {"summary"}},
        {"an INF that is not one", {}, " -- tavrin_sample.cat", "", "", "", 2,
         {{"ok", "false"}, {"outcome", "usage-error"},
          {"error", "tavrin_sample.cat is not an INF file (the name must end in .inf)"}, {"exit_code", "2"}},
         {"summary"}},
        {"quiet: the summary only", {NEWDEV}, " --quiet", "", "", "", 0,
         {{"ok", "true"}, {"outcome", "staged"}, {"exit_code", "0"}}, {"summary"}},
        /* the library's verdict decides, whatever frames came before it */
        {"two results", {}, "", "", "", "", 4,
         {{"ok", "false"}, {"outcome", "no-result"}, {"problem", "broken-stream"},
          {"error", "the installer sent 2 results"}, {"code", "-"}, {"message", "-"}, {"restart_needed", "-"},
          {"exit_code", "4"}},
         {"MSG_WORK_DONE", "MSG_RESULT", "MSG_RESULT", "summary"}, "send=0807000700"},
        {"an unknown byte after the result", {}, "", "", "", "", 4,
         {{"ok", "false"}, {"outcome", "no-result"}, {"problem", "broken-stream"},
          {"error", "the installer sent an unknown message type 0x0A"}, {"code", "-"}, {"exit_code", "4"}},
         {"MSG_WORK_DONE", "MSG_RESULT", "summary"}, "send=0807000A"},
        {"a frame cut after the result", {}, "", "", "", "", 4,
         {{"ok", "false"}, {"outcome", "no-result"}, {"problem", "broken-stream"},
          {"error", "the installer closed the pipe in the middle of a message"}, {"code", "-"}, {"exit_code", "4"}},
         {"MSG_WORK_DONE", "MSG_RESULT", "summary"}, "send=08070000616263"},
        {"the installer killed during the update", {}, "", "", "", "", 4,
         {{"ok", "false"}, {"outcome", "no-result"}, {"problem", "broken-stream"},
          {"error", "the installer closed the pipe without sending a result"}, {"installer_exit_code", "1"},
          {"exit_code", "4"}},
         {"MSG_BUSY_BEGIN", "summary"}, "send=05;then=kill;exit=1"},
        {"a positive result, which is none of the installer's", {}, "", "", "", "", 305,
         {{"ok", "false"}, {"outcome", "failed"}, {"code", "5"}, {"name", "-"}, {"installer_exit_code", "5"},
          {"exit_code", "305"}, {"message", "failed with result 5, which is not a result code of this installer"}},
         {"MSG_WORK_DONE", "MSG_RESULT", "summary"}, "send=080705;exit=5"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case(row.standins);
        // Made for each row, although one row uses it, because the package folder is new each
        // time.
        CreateDirectoryW((c.package + L"\\nocat").c_str(), NULL);
        CopyFileW((c.package + L"\\tavrin_sample.inf").c_str(), (c.package + L"\\nocat\\tavrin_sample.inf").c_str(),
                  FALSE);
        std::vector<env_var> env = case_env(c, row.newdev);
        // case_env takes just the newdev script, so the other two are added here. The record
        // setting comes first and the row's script follows after a semicolon; an empty script
        // leaves the record setting alone.
        env.push_back({L"TAVRIN_SETUPAPI", L"record=" + c.record + L";" + widen(row.setupapi)});
        env.push_back({L"TAVRIN_CFGMGR32", L"record=" + c.record + L";" + widen(row.cfgmgr32)});
        std::wstring installer;
        if (!row.fake.empty()) {
            std::wstring fake;
            ASSERT_TRUE(place_standin_installer(c.dir, &fake));
            installer = L" --installer " + fake;
            env.push_back({L"TAVRIN_FAKE_INSTALLER", widen(row.fake)});
        }
        // True for the rows that must not get the sample INF added. " -- tavrin_sample.cat" holds
        // no ".inf" but already names its file, and a second name would bring the error about more
        // than one INF. The --frobnicate row goes without an INF, so it also shows that the
        // unknown option is reported before the absent INF. " --installer tavrin_sample.cat"
        // matches none of the three and gets the sample.
        const bool inf_given = row.args.find(" -- ") != std::string::npos ||
                               row.args.find("--frobnicate") != std::string::npos ||
                               row.args.find(".inf") != std::string::npos;
        program_run run = run_program(place_command(c),
                                      L"--json" + installer + widen(row.args) + (inf_given ? L"" : L" tavrin_sample.inf"),
                                      c.package, env);
        const bool success = exit_code_is_success((int)row.exit_code);
        EXPECT_EQ(row.exit_code, run.exit_code);
        // One check for two cases: a successful run must leave stderr empty, and a failed one must
        // start it with "tavrin-install: ", which is 16 characters long. A needed restart, 3010,
        // counts as success here.
        EXPECT_EQ(success ? "" : run.err.substr(0, 16), success ? run.err : "tavrin-install: ")
            << "the error also on stderr";

        std::vector<json_object> objects = read_json_lines(run.out);
        // Must be an ASSERT, as back() on an empty vector further down would be undefined.
        ASSERT_FALSE(objects.empty());
        lines types;
        // Sorts the objects: those whose number can differ between runs are checked on their own
        // and left out, and the rest are collected by type for the comparison with the row.
        for (json_object& object : objects) {
            const std::string type = object["type"];
            if (type == "MSG_LOG") {
                EXPECT_EQ(1u, object.count("text"));
                EXPECT_EQ(1u, object.count("role"));
                // The first 26 characters are the length of the fixed text; what follows names the
                // device. The line feed that --verbose drops for display has to be kept here.
                if (object["text"].compare(0, 26, "failed to locate device_id") == 0) {
                    EXPECT_EQ('\n', object["text"].back()) << "JSON keeps the text as sent";
                }
            } else if (type == "warning") {
                EXPECT_EQ(1u, object.count("text"));
            } else if (type == "check" && object["finding"] == "info") {
                // Information from the package check comes with ordinary runs too, so it is left
                // out of the types. A finding of another kind is kept, which is how the refused
                // package gets its "check" before the summary.
                EXPECT_EQ("catalog-signer", object["rule"]) << "the sample's catalog's signer, nothing else";
            } else {
                types.push_back(type);
            }
            if (type == "REQ_USER_SID" && row.args.find("auto") != std::string::npos) {
                EXPECT_EQ(sid, object["reply"]) << "auto is the current user";
            }
            // The quotes are escaped twice on the way: as \" on the command line and again in the
            // JSON. The value read back must be the plain id, so a slip in either step shows here.
            if (type == "REQ_DEVICE_ID" && row.args.find("SN \\\"42") != std::string::npos) {
                EXPECT_EQ(ODD_DEVICE_ID, object["reply"]);
            }
            // Compares the code in the message with the one the summary is expected to have. Rows
            // with "-" are left out, since a broken stream can carry a result that the summary
            // must not repeat.
            if (type == "MSG_RESULT" && row.summary.at("code") != "-") {
                EXPECT_EQ(row.summary.at("code"), object["code"]);
            }
        }
        // Compares order and number, so a message sent twice or one that comes after the summary
        // fails the row.
        EXPECT_EQ(row.types, types);
        json_object& summary = objects.back();
        EXPECT_EQ("summary", summary["type"]);
        // Compared with the code the process really returned, and not with the row, so the two can
        // never disagree unnoticed.
        EXPECT_EQ(std::to_string(run.exit_code), summary["exit_code"]) << "the command's own exit code";
        EXPECT_EQ(exit_code_is_success((int)run.exit_code) ? "true" : "false", summary["ok"]);
        for (const auto& field : row.summary) {
            // Absence is tested with count, because reading with [] would add the field with an
            // empty text. In the other branch a missing field does read as empty and fails against
            // the expected value.
            if (field.second == "-") {
                EXPECT_EQ(0u, summary.count(field.first)) << field.first;
            }
            else
                EXPECT_EQ(field.second, summary[field.first]) << field.first;
        }
        // A summary has a code when the run ended with a result that counts, and otherwise an
        // error text. Both branches hold for each row, whatever fields it names.
        if (summary.count("code") > 0) {
            // Gives null for a number that is not in the table, such as the 5 of the last row;
            // that summary has no name, and the row says so with "-".
            const result_info* info = describe_result(atoi(summary["code"].c_str()));
            if (info != nullptr) {
                EXPECT_EQ(info->name, summary["name"]);
                EXPECT_EQ(info->meaning, summary["meaning"]);
            }
            EXPECT_EQ(1u, summary.count("message"));
            EXPECT_EQ(1u, summary.count("restart_needed"));
            EXPECT_EQ(0u, summary.count("problem")) << "a result, or a problem: never both";
        } else {
            EXPECT_EQ(1u, summary.count("error"));
        }
    }
}

/* More setup-log lines than the library holds while the command cannot
 * write (its stdout is not read until the installer has sent them all):
 * those over the library's limit are dropped, and the command says how
 * many, in a warning and in the summary, so that the lines shown and the
 * lines dropped add up to the lines sent. */
TEST(Command, LinesTheLibraryDroppedAreCounted)
{
    // 300000 lines of 256 bytes are 76,800,000 bytes, while 64 MiB are 67,108,864, or 262,144 such
    // lines. Lowering the number below that would leave nothing to drop and fail the check that
    // some were.
    const unsigned long sent = 300000; /* of 256 bytes: more than the 64 MiB the library holds */
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    event_for_standin flooded("flooded");
    std::vector<env_var> env = {{L"TAVRIN_FAKE_INSTALLER", L"flood=" + std::to_wstring(sent) + L";line_type=1;flooded=" +
                                                               widen(flooded.name) + L";send=080700"}};
    program_run run = run_program(place_command(c), L"--json --installer " + fake + L" tavrin_sample.inf", c.package,
                                  env, false, flooded.handle);
    EXPECT_EQ(0u, run.exit_code) << run.err;
    const lines got = split_lines(run.out, "\n");
    // Needed before the last two lines are taken: with fewer, got.size() - 2 would wrap round to a
    // huge index.
    ASSERT_LE(2u, got.size());
    // The lines are counted by how they start, without parsing them, so this relies on type being
    // the first field and on there being no spaces around it.
    const std::string setup_object = "{\"type\":\"MSG_SYSLOG\",";
    size_t shown = 0;
    for (const std::string& line : got)
        shown += line.compare(0, setup_object.size(), setup_object) == 0 ? 1 : 0;
    json_object warning, summary;
    // The warning must stand directly before the summary, when the count of dropped lines is
    // final.
    ASSERT_TRUE(parse_json_object(got[got.size() - 2], &warning)) << got[got.size() - 2];
    ASSERT_TRUE(parse_json_object(got.back(), &summary)) << got.back();
    EXPECT_EQ("summary", summary["type"]);
    // A missing or unreadable number gives 0, which the next check refuses.
    const unsigned long dropped = strtoul(summary["dropped_lines"].c_str(), NULL, 10);
    EXPECT_LT(0u, dropped) << "the library held fewer than were sent";
    EXPECT_EQ(sent, shown + dropped) << "shown and dropped add up to what was sent: " << got.back();
    EXPECT_EQ("warning", warning["type"]);
    EXPECT_EQ(std::to_string(dropped) + " setup-log lines came faster than they could be shown and were dropped",
              warning["text"]);
    // Losing setup-log lines does not turn a successful run into a failed one.
    EXPECT_EQ("true", summary["ok"]);
}

/* The same flood with the installer's own lines among it, "driver update
 * completed" one of them: every own line is shown, in order with the
 * markers, and the summary says the driver was installed. */
TEST(Command, OwnLinesAmongAFloodOfSetupLogLinesAreAllShown)
{
    // 300000 / 10000 gives 30 own lines among the flood. The expected list is computed from these
    // two numbers, so they can be changed together as long as sent stays a multiple of every.
    const unsigned long sent = 300000, every = 10000;
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    // As in the flood above, reading starts on this event, so the library is already full when the
    // command begins to write.
    event_for_standin written("around-written");
    std::vector<env_var> env = {{L"TAVRIN_FAKE_INSTALLER", L"around=" + std::to_wstring(sent) + L";own_every=" +
                                                               std::to_wstring(every) + L";around_done=" +
                                                               widen(written.name)}};
    program_run run = run_program(place_command(c),
                                  L"--json --hardware-id USB\\VID_1209&PID_0001 --installer " + fake +
                                      L" tavrin_sample.inf",
                                  c.package, env, false, written.handle);
    EXPECT_EQ(0u, run.exit_code) << run.err;
    const lines got = split_lines(run.out, "\n");
    ASSERT_LE(2u, got.size());
    std::vector<std::string> events;
    size_t setup_shown = 0;
    for (const std::string& line : got) {
        json_object object;
        // A line that does not parse is left out of both lists. It does not pass unnoticed: a lost
        // setup-log line breaks the sum at the end, and a lost own line breaks the comparison of
        // events.
        if (!parse_json_object(line, &object))
            continue;
        const std::string type = object["type"];
        // Tested before the general MSG_ prefix, which it also has; otherwise each setup-log line
        // would land among the events.
        if (type == "MSG_SYSLOG")
            setup_shown++;
        else if (type == "MSG_LOG")
            events.push_back("log " + object["text"]);
        else if (type.compare(0, 4, "MSG_") == 0)
            events.push_back(type);
    }
    std::vector<std::string> want = {"log own line 1", "MSG_BUSY_BEGIN"};
    for (unsigned long i = 2; i <= sent / every + 1; i++)
        want.push_back("log own line " + std::to_string(i));
    for (const char* e : {"MSG_BUSY_END", "log driver update completed", "MSG_WORK_DONE", "MSG_RESULT"})
        want.push_back(e);
    want.push_back("log own line " + std::to_string(sent / every + 2));
    EXPECT_EQ(want, events) << "every own line, in order with the markers";
    json_object summary;
    ASSERT_TRUE(parse_json_object(got.back(), &summary)) << got.back();
    EXPECT_EQ("summary", summary["type"]);
    // This outcome depends on "driver update completed" having got through, so it would be lost if
    // own lines were dropped along with the setup log.
    EXPECT_EQ("installed", summary["outcome"]) << got.back();
    EXPECT_EQ("installed the driver for USB\\VID_1209&PID_0001", summary["message"]);
    const unsigned long dropped = strtoul(summary["dropped_lines"].c_str(), NULL, 10);
    EXPECT_LT(0u, dropped) << "the library held fewer than were sent";
    EXPECT_EQ(sent + every, setup_shown + dropped) << "shown and dropped add up to what was sent";
}

} // namespace
