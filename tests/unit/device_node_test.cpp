/*
 * Device-node maintenance in-process. The Configuration Manager bindings
 * point at the test's own functions (Wine's are stubs); the device walk
 * runs over real USB devices that each case creates in the prefix and
 * removes again, and the log lines are read back from a real pipe.
 */
#include "core/startup.h"
#include "handle_count.h"
#include "system/device_node.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <string>
#include <vector>

namespace {

// A list of texts in order. Both the log lines and the recorded calls use it, so a test compares
// each with one expected list.
typedef std::vector<std::string> lines;

/* The texts of the MSG_LOG frames in bytes; any other frame fails. */
lines log_lines(const std::string& bytes)
{
    lines out;
    size_t at = 0;
    while (at < bytes.size()) {
        // This check does not end the function, so the same condition is tested again below to
        // leave the loop. Without that, bytes of an unknown frame would be read as log text.
        EXPECT_EQ(MSG_LOG, (uint8_t)bytes[at]) << "at byte " << at << ": " << hex_bytes(bytes);
        // The search starts after the type byte. The text then runs up to the NUL, and the next
        // frame begins right behind it.
        size_t end = bytes.find('\0', at + 1);
        if ((uint8_t)bytes[at] != MSG_LOG || end == std::string::npos)
            break;
        out.push_back(bytes.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return out;
}

/* What the fake Configuration Manager answers and what it was asked. */
struct fake_cm {
    // By default each call succeeds. A test assigns a fresh fake_cm to clear both the answers and
    // the records of the case before.
    CONFIGRET locate = CR_SUCCESS;
    DEVINST node = 0;
    CONFIGRET reenumerate = CR_SUCCESS;
    // A device not listed here is answered with CR_SUCCESS, as an attached one.
    std::vector<std::pair<std::string, CONFIGRET>> statuses; /* instance id, result */
    lines calls;
    // Kept apart from calls because node numbers are handed out by the system and cannot be
    // written into an expected text.
    std::vector<DEVINST> status_nodes;
};
// Global because the Configuration Manager functions have no parameter through which a test could
// pass its own data.
fake_cm g_cm;

// Writes the node only on success, so code that used it after a failure would not get the
// configured number.
CONFIGRET WINAPI fake_locate(PDEVINST node, DEVINSTID_A id, ULONG flags)
{
    g_cm.calls.push_back("locate id=" + std::string(id == NULL ? "(null)" : id) + " flags=" + std::to_string(flags));
    if (g_cm.locate == CR_SUCCESS)
        *node = g_cm.node;
    return g_cm.locate;
}

CONFIGRET WINAPI fake_reenumerate(DEVINST node, ULONG flags)
{
    g_cm.calls.push_back("reenumerate node=" + std::to_string(node) + " flags=" + std::to_string(flags));
    return g_cm.reenumerate;
}

/* Decides by instance id; a device the case did not make counts as attached. */
CONFIGRET WINAPI fake_status(PULONG status, PULONG problem, DEVINST node, ULONG flags)
{
    char id[MAX_DEVICE_ID_LEN + 1] = "";
    // Both outputs are filled whatever the result, even when the answer is a failure.
    CONFIGRET result = CR_SUCCESS;
    *status = 0x12345678;
    *problem = 0x12345678;
    // The nodes come from a walk over real devices, so the real function can turn them back into
    // ids. If it fails, the record shows the node number in place of the id.
    if (CM_Get_Device_IDA(node, id, sizeof id, 0) != CR_SUCCESS)
        snprintf(id, sizeof id, "(node %lu)", node);
    for (const auto& s : g_cm.statuses)
        if (s.first == id)
            result = s.second;
    g_cm.calls.push_back("status " + std::string(id) + " flags=" + std::to_string(flags));
    g_cm.status_nodes.push_back(node);
    return result;
}

// Swaps the three function pointers for the fakes and puts the old ones back afterwards, so other
// suites in the same process see the real bindings. Tests set the answers in g_cm, call the code
// under test, then compare g_cm.calls and the log lines from the pipe.
class DeviceNode : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_test_pipe(&pipe_));
        g_cm = fake_cm();
        // The slots hold untyped pointers, so TearDown must read them back in the same order and
        // cast each one to its own type.
        saved_[0] = (void*)fn_CM_Locate_DevNodeA;
        saved_[1] = (void*)fn_CM_Reenumerate_DevNode;
        saved_[2] = (void*)fn_CM_Get_DevNode_Status;
        fn_CM_Locate_DevNodeA = fake_locate;
        fn_CM_Reenumerate_DevNode = fake_reenumerate;
        fn_CM_Get_DevNode_Status = fake_status;
    }
    void TearDown() override
    {
        fn_CM_Locate_DevNodeA = (cm_locate_devnode_fn)saved_[0];
        fn_CM_Reenumerate_DevNode = (cm_reenumerate_devnode_fn)saved_[1];
        fn_CM_Get_DevNode_Status = (cm_get_devnode_status_fn)saved_[2];
        close_test_pipe(&pipe_);
    }
    test_pipe pipe_;
    void* saved_[3];
};

// Checks the order of the two steps and that a failed locate ends the matter: those cases list no
// reenumerate call. The two failure texts differ in form. Error 0x1E is written "1e" with a line
// feed after a failed locate, but "1E" without one after a failed re-enumeration.
TEST_F(DeviceNode, ReenumerationLocatesThenRetriesInstallation)
{
    const char* const ID = "USB\\VID_1209&PID_0001\\SN42";
    struct Case {
        const char* what;
        const char* device_id;
        CONFIGRET locate;
        CONFIGRET reenumerate;
        int result;
        lines sent;
        // flags=2 on the second call is CM_REENUMERATE_RETRY_INSTALLATION.
        lines calls;
    } cases[] = {
        {"found and re-enumerated", ID, CR_SUCCESS, CR_SUCCESS, 0,
         {"re-enumerating driver node USB\\VID_1209&PID_0001\\SN42...", "re-enumeration succeeded..."},
         {"locate id=USB\\VID_1209&PID_0001\\SN42 flags=0", "reenumerate node=679 flags=2"}},
        {"the root, located by a null id", NULL, CR_SUCCESS, CR_SUCCESS, 0,
         {"re-enumerating driver node <root>...", "re-enumeration succeeded..."},
         {"locate id=(null) flags=0", "reenumerate node=679 flags=2"}},
        {"no such node: lower-case hex, no re-enumeration", ID, CR_NO_SUCH_DEVNODE, CR_SUCCESS, -1,
         {"re-enumerating driver node USB\\VID_1209&PID_0001\\SN42...",
          "failed to locate device_id USB\\VID_1209&PID_0001\\SN42: d\n"},
         {"locate id=USB\\VID_1209&PID_0001\\SN42 flags=0"}},
        {"root not located", NULL, CR_INVALID_DEVICE_ID, CR_SUCCESS, -1,
         {"re-enumerating driver node <root>...", "failed to locate device_id <root>: 1e\n"},
         {"locate id=(null) flags=0"}},
        {"re-enumeration fails: upper-case hex", ID, CR_SUCCESS, CR_INVALID_DEVICE_ID, -1,
         {"re-enumerating driver node USB\\VID_1209&PID_0001\\SN42...",
          "failed to re-enumerate device node: CR code 1E"},
         {"locate id=USB\\VID_1209&PID_0001\\SN42 flags=0", "reenumerate node=679 flags=2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_cm = fake_cm();
        g_cm.locate = c.locate;
        // An arbitrary number. Seeing it again in the reenumerate record proves that the located
        // node was passed on.
        g_cm.node = 679;
        g_cm.reenumerate = c.reenumerate;
        EXPECT_EQ(c.result, reenumerate_device(c.device_id));
        EXPECT_EQ(c.sent, log_lines(read_waiting(pipe_)));
        EXPECT_EQ(c.calls, g_cm.calls);
    }
}

/* A hardware id list as the registry holds it: each id, NUL, final NUL. */
std::string id_list(const lines& ids)
{
    std::string list;
    for (const std::string& id : ids)
        list += id + std::string(1, '\0');
    // The second NUL closes the list: {"A", "B"} becomes A, NUL, B, NUL, NUL.
    return list + std::string(1, '\0');
}

const DWORD NO_FLAGS = 0xFFFFFFFF; /* the device has no configuration flags */

// On success the caller owns the returned list and must destroy it, and the device data is valid
// only while it is open. On failure nothing is left open and INVALID_HANDLE_VALUE is returned.
HDEVINFO open_device(const std::string& instance_id, SP_DEVINFO_DATA* d)
{
    HDEVINFO list = SetupDiCreateDeviceInfoList(NULL, NULL);
    d->cbSize = sizeof *d;
    if (list != INVALID_HANDLE_VALUE && !SetupDiOpenDeviceInfoA(list, instance_id.c_str(), NULL, 0, d)) {
        SetupDiDestroyDeviceInfoList(list);
        return INVALID_HANDLE_VALUE;
    }
    return list;
}

// A device that does not exist is no failure, so this can run before a device is created as well
// as after.
void remove_device(const std::string& instance_id)
{
    SP_DEVINFO_DATA d;
    HDEVINFO list = open_device(instance_id, &d);
    if (list == INVALID_HANDLE_VALUE)
        return;
    EXPECT_TRUE(SetupDiRemoveDevice(list, &d)) << instance_id << ": " << GetLastError();
    SetupDiDestroyDeviceInfoList(list);
}

/* A USB device in the prefix with the hardware id property's bytes and
 * its configuration flags (or none). */
void create_device(const std::string& instance_id, const std::string& hardware_ids, DWORD flags)
{
    GUID usb = GUID_DEVCLASS_USB;
    SP_DEVINFO_DATA d;
    remove_device(instance_id); /* left over from an aborted run */
    HDEVINFO list = SetupDiCreateDeviceInfoList(&usb, NULL);
    // Ends only this helper when it fails. The calling test goes on.
    ASSERT_NE(INVALID_HANDLE_VALUE, list);
    d.cbSize = sizeof d;
    EXPECT_TRUE(SetupDiCreateDeviceInfoA(list, instance_id.c_str(), &usb, NULL, NULL, 0, &d)) << GetLastError();
    // Registering makes the device outlast this list, so that the walk under test can find it
    // through a list of its own.
    EXPECT_TRUE(SetupDiRegisterDeviceInfo(list, &d, 0, NULL, NULL, NULL)) << GetLastError();
    /* The registry takes in a NUL that follows the bytes given; a byte
     * that is not NUL keeps an unterminated value as it is. */
    const std::string bytes = hardware_ids + "~";
    EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyA(list, &d, SPDRP_HARDWAREID, (const BYTE*)bytes.data(),
                                                  (DWORD)hardware_ids.size()))
        << GetLastError();
    // Leaving the property unset is what makes a later read of the flags fail, which some cases
    // need.
    if (flags != NO_FLAGS) {
        EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyA(list, &d, SPDRP_CONFIGFLAGS, (const BYTE*)&flags,
                                                      sizeof flags))
            << GetLastError();
    }
    SetupDiDestroyDeviceInfoList(list);
}

// Reads the flags back through a new list, so the value comes from the device as stored. A device
// without the property gives NO_FLAGS, the same marker that create_device takes, so before and
// after can be compared directly.
DWORD device_flags(const std::string& instance_id)
{
    SP_DEVINFO_DATA d;
    DWORD flags = NO_FLAGS;
    HDEVINFO list = open_device(instance_id, &d);
    EXPECT_NE(INVALID_HANDLE_VALUE, list) << instance_id;
    if (list == INVALID_HANDLE_VALUE)
        return NO_FLAGS;
    if (!SetupDiGetDeviceRegistryPropertyA(list, &d, SPDRP_CONFIGFLAGS, NULL, (BYTE*)&flags, sizeof flags, NULL))
        flags = NO_FLAGS;
    SetupDiDestroyDeviceInfoList(list);
    return flags;
}

const char* const HWID = "USB\\VID_1209&PID_7A01";
// Prefix of the instance ids: the device part, to which each case adds its own serial.
const char* const SERIAL = "USB\\VID_1209&PID_7A01\\";

/* An id of exactly n bytes that begins with HWID. */
std::string id_of_length(size_t n)
{
    // The fixed part is 26 characters long, so n must not be smaller, or the subtraction would
    // wrap. For 254 it is followed by 228 letters.
    std::string id = std::string(HWID) + "&REV_";
    return id + std::string(n - id.size(), 'B');
}

// Each case puts its own devices into the prefix, runs one walk, and checks four things: the log
// lines, which devices had their status asked, the flags afterwards, and that devices which do not
// qualify kept theirs. A device qualifies when the first id in its list equals the given one
// exactly, its status is CR_NO_SUCH_DEVINST, and its flags can be read.
TEST_F(DeviceNode, RemovedDevicesWithTheFirstHardwareIdAreFlagged)
{
    struct Device {
        const char* serial;
        std::string hardware_ids;
        DWORD flags;
        CONFIGRET status;
        // The reinstall flag is 0x20 and is added to what was there: 0x4 becomes 0x24, while 0x421
        // already holds it and stays the same.
        DWORD flags_after;
    };
    struct Case {
        const char* what;
        const char* hardware_id;
        std::vector<Device> devices;
        // Empty when no device was flagged, since the walk then sends no summary line.
        lines sent;
        // Devices with another first id must be missing here, because the ids are compared before
        // the status is asked.
        std::vector<const char*> asked; /* serials whose status was asked, in walk order */
    };
    const std::string full_256 = id_of_length(254); /* with its two NULs, 256 bytes */
    // Fills all 256 bytes and leaves no room for a NUL, so the buffer holds no complete string to
    // compare.
    const std::string unterminated_256 = id_of_length(256);
    const Case cases[] = {
        {"removed device: reinstall flag added to its flags",
         HWID,
         {{"R1", id_list({HWID, "USB\\Class_FF"}), 0x4, CR_NO_SUCH_DEVINST, 0x24}},
         {"flagged 1 removed devices for reinstallation"},
         {"R1"}},
        {"only 13 makes a phantom",
         HWID,
         {{"A1", id_list({HWID}), 0, CR_SUCCESS, 0},
          {"A2", id_list({HWID}), 0, CR_FAILURE, 0},
          {"A3", id_list({HWID}), 0, CR_INVALID_DEVNODE, 0},
          {"A4", id_list({HWID}), 0, CR_NO_SUCH_VALUE, 0}},
         {},
         {"A1", "A2", "A3", "A4"}},
        {"only an equal first id matches",
         HWID,
         {{"S1", id_list({"USB\\VID_1209&PID_7AFF", HWID}), 0, CR_NO_SUCH_DEVINST, 0},
          {"S2", id_list({"usb\\vid_1209&pid_7a01"}), 0, CR_NO_SUCH_DEVINST, 0},
          {"S3", id_list({std::string(HWID) + "&REV_0100"}), 0, CR_NO_SUCH_DEVINST, 0},
          {"S4", id_list({HWID}), 0, CR_NO_SUCH_DEVINST, 0x20}},
         {"flagged 1 removed devices for reinstallation"},
         {"S4"}},
        {"a list over 256 bytes is skipped without a line",
         HWID,
         {{"L1", id_list({HWID, std::string(300, 'X')}), NO_FLAGS, CR_NO_SUCH_DEVINST, NO_FLAGS}},
         {},
         {}},
        {"flags holding the reinstall flag are written again and counted",
         HWID,
         {{"E1", id_list({HWID}), 0x20, CR_NO_SUCH_DEVINST, 0x20},
          {"E2", id_list({HWID}), 0x421, CR_NO_SUCH_DEVINST, 0x421}},
         {"flagged 2 removed devices for reinstallation"},
         {"E1", "E2"}},
        {"flags that cannot be read: a line, and the walk goes on",
         HWID,
         {{"F1", id_list({HWID}), NO_FLAGS, CR_NO_SUCH_DEVINST, NO_FLAGS},
          {"F2", id_list({HWID}), 0, CR_NO_SUCH_DEVINST, 0x20}},
         {"could not read SPDRP_CONFIGFLAGS for phantom device USB\\VID_1209&PID_7A01",
          "flagged 1 removed devices for reinstallation"},
         {"F1", "F2"}},
        {"a null hardware id compares as <NULL>",
         NULL,
         {{"N1", id_list({"<NULL>"}), 0, CR_NO_SUCH_DEVINST, 0x20},
          {"N2", id_list({HWID}), 0, CR_NO_SUCH_DEVINST, 0}},
         {"flagged 1 removed devices for reinstallation"},
         {"N1"}},
        {"a null hardware id and no <NULL> device: nothing",
         NULL,
         {{"N3", id_list({HWID}), 0, CR_NO_SUCH_DEVINST, 0}},
         {},
         {}},
        {"a first id that fills the buffer with its NULs is compared whole",
         full_256.c_str(),
         {{"X1", id_list({full_256}), 0, CR_NO_SUCH_DEVINST, 0x20}},
         {"flagged 1 removed devices for reinstallation"},
         {"X1"}},
        {"a first id without a NUL in the buffer is skipped without a line",
         unterminated_256.c_str(),
         {{"X2", unterminated_256, NO_FLAGS, CR_NO_SUCH_DEVINST, NO_FLAGS},
          {"X3", unterminated_256, 0, CR_NO_SUCH_DEVINST, 0}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_cm = fake_cm();
        for (const Device& d : c.devices) {
            create_device(SERIAL + std::string(d.serial), d.hardware_ids, d.flags);
            // Uses the same id the device was created with, since the fake compares ids exactly.
            g_cm.statuses.push_back({SERIAL + std::string(d.serial), d.status});
        }

        flag_phantom_devices(c.hardware_id);

        EXPECT_EQ(c.sent, log_lines(read_waiting(pipe_)));
        lines asked;
        for (const char* serial : c.asked)
            asked.push_back("status " + std::string(SERIAL) + serial + " flags=0");
        // Compares the whole record, so a locate or re-enumerate call made during the walk would
        // fail the case too.
        EXPECT_EQ(asked, g_cm.calls);
        for (const Device& d : c.devices) {
            SCOPED_TRACE(d.serial);
            EXPECT_EQ(d.flags_after, device_flags(SERIAL + std::string(d.serial)));
            // The cases share one hardware id, so a device left behind would turn up in the next
            // walk.
            remove_device(SERIAL + std::string(d.serial));
        }
    }
}

TEST_F(DeviceNode, TheDeviceListIsReleased)
{
    /* Wine numbers the nodes of every open list from one table and reuses
     * a number only once its list is destroyed. These ids sort before the
     * other tests' devices, which come and go meanwhile, so that the lists
     * number them the same way. */
    const std::string serial = "USB\\VID_1209&PID_0A02\\";
    const std::string hwid = "USB\\VID_1209&PID_0A02";
    for (const char* s : {"D1", "D2"})
        create_device(serial + s, id_list({hwid}), 0);

    flag_phantom_devices(hwid.c_str());
    // Copied before g_cm is reset for the second walk, which would clear it.
    std::vector<DEVINST> first = g_cm.status_nodes;
    g_cm = fake_cm();
    flag_phantom_devices(hwid.c_str());

    // Without this, two walks that found nothing would compare as equal and pass.
    EXPECT_EQ(2u, first.size());
    // If the first walk had left its list open, its numbers would still be taken and the second
    // walk would get others.
    EXPECT_EQ(first, g_cm.status_nodes);
    // Both devices count as attached, so neither walk has anything to report.
    EXPECT_EQ(lines{}, log_lines(read_waiting(pipe_)));
    for (const char* s : {"D1", "D2"})
        remove_device(serial + s);
}

TEST_F(DeviceNode, TheDeviceWalkKeepsNoHandle)
{
    /* A flagged phantom, one whose flags cannot be read, an attached one. */
    const std::string serial = "USB\\VID_1209&PID_0A03\\";
    const std::string hwid = "USB\\VID_1209&PID_0A03";
    create_device(serial + "H1", id_list({hwid}), 0);
    create_device(serial + "H2", id_list({hwid}), NO_FLAGS);
    create_device(serial + "H3", id_list({hwid}), 0);
    // H3 is left out, so it is answered as attached and adds no log line.
    g_cm.statuses = {{serial + "H1", CR_NO_SUCH_DEVINST}, {serial + "H2", CR_NO_SUCH_DEVINST}};

    flag_phantom_devices(hwid.c_str()); /* whatever the first call sets up for good */
    const long before = process_handle_count();
    // A count that failed would compare equal to another failed one, so it is ruled out first.
    ASSERT_GT(before, 0);
    for (int i = 0; i < 50; i++)
        flag_phantom_devices(hwid.c_str());
    EXPECT_EQ(before, process_handle_count()) << "handles after 50 walks";
    // The first walk counts too: 51 walks with two lines each make 102. This also shows that the
    // repeated walks really took the paths whose handles are being counted.
    EXPECT_EQ(2u * 51, log_lines(read_waiting(pipe_)).size()) << "each walk: one flagged, one unreadable";
    for (const char* s : {"H1", "H2", "H3"})
        remove_device(serial + s);
}

} // namespace
