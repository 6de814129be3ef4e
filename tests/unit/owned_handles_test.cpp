/* The one owner template: what it closes, when, and what it leaves alone. */
#include "base/owned_handles.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> g_closed;

void note_closed(int value)
{
    g_closed.push_back(value);
}

struct minus_one_is_none {
    static int none() { return -1; }
    static bool is_none(int value) { return value == -1; }
};

using test_owner = tavrin::unique_any<int, note_closed, minus_one_is_none>;

TEST(OwnedHandles, ClosesWhatItHoldsOnceAndNothingElse)
{
    struct row {
        const char* what;
        void (*use)();
        std::vector<int> closed;
    };
    const row rows[] = {
        {"scope end", [] { test_owner a(7); }, {7}},
        {"none is not closed", [] { test_owner a; test_owner b(-1); }, {}},
        {"reset closes the old value", [] { test_owner a(1); a.reset(2); }, {1, 2}},
        {"release gives it up", [] { test_owner a(3); EXPECT_EQ(3, a.release()); }, {}},
        {"put closes first", [] { test_owner a(4); *a.put() = 5; }, {4, 5}},
        {"move takes it over", [] { test_owner a(6); test_owner b(std::move(a)); EXPECT_FALSE(a.valid()); }, {6}},
        {"move assignment closes the target's", [] { test_owner a(8); test_owner b(9); b = std::move(a); }, {9, 8}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        g_closed.clear();
        r.use();
        EXPECT_EQ(r.closed, g_closed);
    }
}

TEST(OwnedHandles, KernelHandleTakesBothNoneValues)
{
    EXPECT_FALSE(tavrin::unique_handle().valid());
    EXPECT_FALSE(tavrin::unique_handle(INVALID_HANDLE_VALUE).valid());
    EXPECT_FALSE(tavrin::unique_inf().valid());
    EXPECT_FALSE(tavrin::unique_inf(INVALID_HANDLE_VALUE).valid());
    EXPECT_FALSE(tavrin::unique_device_list().valid());
    EXPECT_FALSE(tavrin::unique_device_list(INVALID_HANDLE_VALUE).valid());
    tavrin::unique_device_list list(SetupDiCreateDeviceInfoList(NULL, NULL));
    EXPECT_TRUE(list.valid());
    tavrin::unique_handle event(CreateEventW(NULL, TRUE, FALSE, NULL));
    ASSERT_TRUE(event.valid());
    HANDLE raw = event.get();
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
    event.reset();
    EXPECT_FALSE(GetHandleInformation(raw, &flags)); /* closed */
}

} // namespace
