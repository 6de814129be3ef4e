/*
 * Who may open the installer's pipe, read back by the installer's side
 * during a run: SYSTEM and Administrators always, the current user only
 * when the installer runs with the caller's own token (elevation mode
 * NEVER). Where the current user is left out, an OWNER RIGHTS entry that
 * grants nothing takes away what an owner has by default (reading and
 * rewriting the DACL): the pipe's owner is that user. Wine does not enforce
 * pipe DACLs, so what is checked is the security descriptor as read back.
 * The stand-in installer records the DACL of the pipe it opened.
 */
#include "e2e_support.h"
#include "installation.h"
#include "installer_pipe.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

TEST(PipeAccess, DaclForEachElevationMode)
{
    const std::string admins = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    const std::string user = current_user_sid();
    ASSERT_NE("", user);
    struct Case {
        elevation elevate;
        std::string dacl;
    } cases[] = {
        {ELEVATE_NEVER, admins + "(A;;FA;;;" + user + ")"},
        {ELEVATE_IF_NEEDED, admins + "(A;;;;;OW)"},
        {ELEVATE_ALWAYS, admins + "(A;;;;;OW)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "elevation mode " << row.elevate);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        install_options o;
        o.inf_path = c.package + L"\\tavrin_sample.inf";
        o.installer = fake;
        o.elevate = row.elevate;
        install_outcome outcome;
        std::wstring script = L"dacl=1;send=080700;record=" + c.record;
        SetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER", script.c_str());
        EXPECT_TRUE(run_installation(o, &outcome)) << outcome.error;
        SetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER", NULL);
        std::string record = read_text_file(c.record);
        size_t at = record.find("dacl=");
        ASSERT_NE(std::string::npos, at) << record;
        EXPECT_EQ(row.dacl, record.substr(at + 5, record.find('\n', at) - at - 5));
    }
}

} // namespace
