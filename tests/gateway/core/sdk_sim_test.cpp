// The SDK binding and the simulated SDK, loaded the way the gateway loads them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "gateway/core/sdk_binding.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "tests/gateway/core/test_support.h"

namespace {

using controller::SdkBinding;
using core_test::ScopedEnv;
using core_test::TempDir;

// The file in the gateway's SDK folder (beside this test's bin/ folder, as
// installed), removed with the folder at the end.
class SdkFolderCopy {
  public:
    // Creates the folder but puts no library in it; the test decides what lies at path() for each
    // case.
    SdkFolderCopy() : folder_(SdkBinding::installed_folder()) {
        std::filesystem::create_directories(folder_);
    }
    // The error_code overloads keep the destructor from throwing when the file was never made. The
    // folder is removed only if it is empty, so anything else stored there stays.
    ~SdkFolderCopy() {
        std::error_code ignored;
        std::filesystem::remove(path(), ignored);
        std::filesystem::remove(folder_, ignored);
    }
    std::string folder() const { return folder_; }
    // Joined without a separator, so the folder's name has to end in a slash.
    std::string path() const { return folder_ + SdkBinding::default_library_name; }

  private:
    std::string folder_;
};

// The outputs of one plate request, pre-filled with markers so that a call
// that writes nothing can be told apart.
struct PlateCall {
    char plate[KIV_PLATE_BUFFER_SIZE];
    int reserved = -7, camera = -7, width = -7, height = -7, data_size = -7;
    double time = -7.0;
    std::vector<unsigned char> buffer;
    int rc = -100;

    // The default holds a 640 by 480 picture of 921,600 bytes with plenty to spare. The fill value
    // 0xAB shows how far a call has written.
    explicit PlateCall(std::size_t buffer_size = 12'000'000) : buffer(buffer_size, 0xAB) {
        // Fills the array to its last byte and leaves no terminator, so plate may be read as a
        // string only after a call that delivered one.
        std::memset(plate, 'Z', sizeof plate);
    }
    // May be called again on the same object; fields that a failed call does not write keep their
    // earlier values, so a fresh object is needed before asking untouched().
    void run(const SdkBinding& sdk) {
        rc = sdk.api().KIV_AvtoGetPlateNumber(plate, &reserved, &camera, &time, 3, -850,
                                              buffer.data(), static_cast<int>(buffer.size()),
                                              &width, &height, &data_size);
    }
    // Samples the camera, the width and the first plate byte. It does not look at the picture
    // buffer, which tests check separately.
    bool untouched() const { return camera == -7 && width == -7 && plate[0] == 'Z'; }
};

// The simulated SDK with a feed folder, initialised for the test and
// uninitialised and unloaded at its end.
class SimSdkTest : public ::testing::Test {
  protected:
    // The environment members are already set when this runs, so the library finds the feed folder
    // from its first call on.
    void SetUp() override {
        const platform::Status loaded = sdk.load(KIV_SIM_SDK_PATH);
        ASSERT_TRUE(loaded.ok()) << loaded.reason();
        sdk.api().KIV_Init();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp. The entry points may be
        // called only if the load succeeded, and before unload takes them away.
        if (sdk.ready()) {
            sdk.api().KIV_Uninit();
        }
        sdk.unload();
    }

    TempDir dir;
    ScopedEnv feed{"KIV_SIM_FEED", dir.path()};
    // Cleared rather than left alone, so that values in the caller's environment do not change the
    // outcome.
    ScopedEnv delay{"KIV_SIM_DELAY_MS", std::nullopt};
    ScopedEnv state_rc{"KIV_SIM_STATE_RC", std::nullopt};
    ScopedEnv trace{"KIV_SIM_TRACE", std::nullopt};
    SdkBinding sdk;
};

TEST(SdkBindingTest, BindsEveryEntryPointOfTheSimulatedSdk) {
    SdkBinding sdk;
    const platform::Status loaded = sdk.load(KIV_SIM_SDK_PATH);
    ASSERT_TRUE(loaded.ok()) << loaded.reason();
    EXPECT_TRUE(sdk.loaded());
    int bound = 0;
// Expanded once for each name in the entry point list, adding 1 for a pointer that is set. An
// entry point added to the list is covered without a change here.
#define KIV_COUNT_BOUND(name, ret, params) bound += sdk.api().name != nullptr ? 1 : 0;
    KIV_SDK_ENTRY_POINTS(KIV_COUNT_BOUND)
#undef KIV_COUNT_BOUND
    EXPECT_EQ(bound, KIV_SDK_ENTRY_POINT_COUNT);
    sdk.unload();
    EXPECT_FALSE(sdk.loaded());
    EXPECT_FALSE(sdk.ready());
}

// Without --sdk the library in the SDK folder is loaded by path, though its
// SONAME (libKivSdkSim.so) is another; a copy there that does not load is
// reported as it is. One test: the cases share the folder.
TEST(SdkBindingTest, FindsTheSdkFolderCopyWhateverItsSoname) {
    // Takes one folder through three states: without a library, with a working copy under the
    // default name, and with a file that is no library. The first must name the folder in its
    // reason, the last the file itself.
    SdkFolderCopy copy;
    EXPECT_TRUE(copy.folder().ends_with("/kiv2zolt/sdk/")) << copy.folder();
    {
        SdkBinding sdk;
        const platform::Status loaded = sdk.load("");
        EXPECT_EQ(loaded.code(), platform::StatusCode::not_found);
        EXPECT_NE(loaded.reason().find(copy.folder()), std::string::npos) << loaded.reason();
    }
    std::filesystem::copy_file(KIV_SIM_SDK_PATH, copy.path());
    {
        SdkBinding sdk;
        const platform::Status loaded = sdk.load("");
        ASSERT_TRUE(loaded.ok()) << loaded.reason();
        EXPECT_EQ(sdk.file(), copy.path());
    }
    std::filesystem::remove(copy.path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the load tries it.
    std::ofstream(copy.path()) << "not a library\n";
    {
        SdkBinding sdk;
        const platform::Status loaded = sdk.load("");
        EXPECT_FALSE(loaded.ok());
        EXPECT_NE(loaded.reason().find(copy.path()), std::string::npos) << loaded.reason();
    }
}

TEST(SdkBindingTest, MissingLibraryOrEntryPointsLeaveTheSdkNotReady) {
    SdkBinding missing;
    const platform::Status not_there = missing.load("/nonexistent/libKivSdkDll.so");
    EXPECT_FALSE(not_there.ok());
    EXPECT_FALSE(missing.loaded());
    EXPECT_FALSE(not_there.reason().empty());

    // A real library without the entry points stays loaded but is not ready.
    SdkBinding foreign;
    // The C library is found by its bare name and opens well, which separates a library that is
    // loaded from an SDK that is ready. The reason names a missing entry point.
    const platform::Status incomplete = foreign.load("libc.so.6");
    EXPECT_EQ(incomplete.code(), platform::StatusCode::not_found);
    EXPECT_TRUE(foreign.loaded());
    EXPECT_NE(incomplete.reason().find("KIV_Init"), std::string::npos) << incomplete.reason();
    // Asked again, the loaded library gives the same answer.
    EXPECT_EQ(foreign.load("libc.so.6").reason(), incomplete.reason());
}

// The file b is written before a, yet a is delivered first, so the order comes from the names and
// not from the time of writing. An empty feed then gives a failing result that writes nothing.
TEST_F(SimSdkTest, FeedDeliversFilesInNameOrderAndRemovesThem) {
    core_test::write_plate_file(dir.path(), "b", "camera=2\ntime=45000.5\nplate=B2\n");
    core_test::write_plate_file(dir.path(), "a", "camera=1\ntime=45000.25\nplate=A1\r\n");
    core_test::write_file(dir.path() + "c.plate.tmp", "camera=3\nplate=C3\n");  // not ready yet

    PlateCall first;
    first.run(sdk);
    ASSERT_EQ(first.rc, 0);
    EXPECT_STREQ(first.plate, "A1");  // CR stripped
    EXPECT_EQ(first.camera, 1);
    EXPECT_DOUBLE_EQ(first.time, 45000.25);
    // The plate file gives no size, so this is the default picture of 640 by 480 with three bytes
    // for each pixel.
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    EXPECT_EQ(first.data_size, 640 * 480 * 3);

    PlateCall second;
    second.run(sdk);
    ASSERT_EQ(second.rc, 0);
    EXPECT_STREQ(second.plate, "B2");
    EXPECT_EQ(second.camera, 2);

    PlateCall none;
    none.run(sdk);
    EXPECT_NE(none.rc, 0);
    EXPECT_TRUE(none.untouched());
    // Delivered files are gone, while the one with the extra .tmp ending stays; a writer can thus
    // finish a file and rename it when it is ready.
    EXPECT_EQ(core_test::files_below(dir.path()), std::vector<std::string>{"c.plate.tmp"});
}

TEST_F(SimSdkTest, PlateFileRules) {
    struct Case {
        const char* name;
        std::string content;
        int rc;             // expected result, 0 = delivered
        std::string plate;  // expected text when delivered
    };
    // The long plate has 20 letters and is cut after the 15th, O. An empty plate is still a
    // delivery, and a file with just rc makes the request fail with that number.
    const std::vector<Case> cases = {
        {"long plate is cut to 15 bytes", "camera=1\nplate=ABCDEFGHIJKLMNOPQRST\n", 0,
         "ABCDEFGHIJKLMNO"},
        {"empty plate", "camera=1\nplate=\n", 0, ""},
        {"blanks kept in the plate", "camera=1\nplate= A 1 \n", 0, " A 1 "},
        {"unknown keys and comments ignored", "# note\ncamera=1\ncolour=red\nplate=X\n", 0, "X"},
        {"rc is returned with nothing written", "rc=42\n", 42, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::write_plate_file(dir.path(), "p", c.content);
        // A new object for each case brings the markers back, without which untouched() would see
        // the values of the case before.
        PlateCall call;
        call.run(sdk);
        ASSERT_EQ(call.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(call.plate), c.plate);
            EXPECT_EQ(call.camera, 1);
        } else {
            EXPECT_TRUE(call.untouched());
        }
        // The file is used up whether it delivered a plate or a failure code.
        EXPECT_TRUE(core_test::files_below(dir.path()).empty());
    }
}

// The files fail for different reasons: a camera that is no number, a line without an equals sign,
// an image that does not exist and a width of zero. A single request passes over these four and
// returns the fifth.
TEST_F(SimSdkTest, UnusableFilesAreRemovedAndSkipped) {
    core_test::write_plate_file(dir.path(), "1", "camera=abc\nplate=X\n");
    core_test::write_plate_file(dir.path(), "2", "camera=1\nno equals sign\n");
    core_test::write_plate_file(dir.path(), "3", "camera=1\nplate=X\nimage=/nonexistent.raw\n");
    core_test::write_plate_file(dir.path(), "4", "camera=1\nplate=X\nwidth=0\n");
    core_test::write_plate_file(dir.path(), "5", "camera=5\nplate=GOOD\n");
    PlateCall call;
    call.run(sdk);
    ASSERT_EQ(call.rc, 0);
    EXPECT_STREQ(call.plate, "GOOD");
    EXPECT_TRUE(core_test::files_below(dir.path()).empty());
}

TEST_F(SimSdkTest, PictureFromARawFileOrTooLargeForTheBuffer) {
    std::string pixels(4 * 2 * 3, '\0');
    // The values run from 0 to 23 * 7 = 161 without repeating and stay below the marker 0xAB,
    // which is 171, so a shifted, shortened or overlong copy shows up.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7);
    core_test::write_file(dir.path() + "picture.raw", pixels);
    core_test::write_plate_file(
        dir.path(), "a",
        "camera=1\nplate=X\nwidth=4\nheight=2\nimage=" + dir.path() + "picture.raw\n");
    PlateCall call;
    call.run(sdk);
    ASSERT_EQ(call.rc, 0);
    EXPECT_EQ(call.data_size, 24);
    EXPECT_EQ(std::string(call.buffer.begin(), call.buffer.begin() + 24), pixels);
    EXPECT_EQ(call.buffer[24], 0xAB);  // nothing beyond the picture

    core_test::write_plate_file(dir.path(), "b", "camera=1\nplate=X\nwidth=100\nheight=100\n");
    // The picture needs 30,000 bytes and the buffer has 29,999, so the request must fail by one
    // byte and write nothing, not even a part.
    PlateCall small(100 * 100 * 3 - 1);
    small.run(sdk);
    EXPECT_NE(small.rc, 0);
    EXPECT_TRUE(small.untouched());
    EXPECT_EQ(small.buffer[0], 0xAB);
}

TEST_F(SimSdkTest, TimeNowAndSyntheticPictureShowingThePlate) {
    // The feed holds bytes in the narrow code page, so the Cyrillic text is converted before it is
    // written and compared in that form.
    const std::string narrow = platform::utf8_to_narrow("А123ВС77");
    core_test::write_plate_file(dir.path(), "a", "camera=1\ntime=now\nplate=" + narrow + "\n");
    core_test::write_plate_file(
        dir.path(), "b",
        "camera=1\ntime=now\nplate=" + platform::utf8_to_narrow("Х987ХХ199") + "\n");
    PlateCall a, b;
    a.run(sdk);
    b.run(sdk);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(std::string(a.plate), narrow);
    // OLE dates count in days, so 10.0 / 86400 allows a difference of ten seconds.
    EXPECT_NEAR(a.time, platform::ole_now(), 10.0 / 86400);
    const std::size_t size = 640 * 480 * 3;
    // Not a flat picture, and the plate text changes it.
    const std::set<unsigned char> values(a.buffer.begin(), a.buffer.begin() + size);
    EXPECT_GT(values.size(), 10u);
    EXPECT_FALSE(std::equal(a.buffer.begin(), a.buffer.begin() + size, b.buffer.begin()));
}

// Does not use the fixture, which always sets a feed folder; here the variable must be absent
// before the library is initialised.
TEST(SimSdkDemoTest, SyntheticPlatesForCameraOneWithoutAFeed) {
    ScopedEnv feed{"KIV_SIM_FEED", std::nullopt};
    ScopedEnv interval{"KIV_SIM_INTERVAL_MS", "20"};
    SdkBinding sdk;
    ASSERT_TRUE(sdk.load(KIV_SIM_SDK_PATH).ok());
    sdk.api().KIV_Init();
    // The letters are Cyrillic. The match is done on wide text because a bracket in a narrow
    // pattern would compare single bytes, and these letters take two bytes in UTF-8.
    const std::wregex russian_plate(L"^[АВЕКМНОРСТУХ][0-9]{3}[АВЕКМНОРСТУХ]{2}[0-9]{2,3}$");
    for (int plates = 0; plates < 2; ++plates) {
        PlateCall call;
        // Requests made between two synthetic plates fail, so the same call is repeated until one
        // delivers.
        ASSERT_TRUE(core_test::wait_until([&] {
            call.run(sdk);
            return call.rc == 0;
        }));
        EXPECT_EQ(call.camera, 1);
        EXPECT_EQ(call.width, 640);
        const std::string text = platform::narrow_to_utf8(call.plate);
        EXPECT_TRUE(std::regex_search(platform::utf8_to_wide(text), russian_plate)) << text;
    }
    sdk.api().KIV_Uninit();
}

TEST_F(SimSdkTest, ServersConnectInTheBackgroundAndReportTheirState) {
    core_test::SilentListener listener;
    const auto& api = sdk.api();
    int number = 0;
    EXPECT_EQ(api.KIV_ServerAddEx("127.0.0.1", listener.port(), 524288, 0, "pw", &number), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(api.KIV_ServersGetCount(), 1);

    int state = -1;
    EXPECT_EQ(api.KIV_ServerGetState(1, &state), 0);
    EXPECT_NE(state, KIV_SERVER_STATE_CONNECTED);
    int untouched = -1;
    // Servers are numbered from 1, so 0 and 2 lie just outside the valid range. Both must fail and
    // leave the output as it was.
    EXPECT_NE(api.KIV_ServerGetState(0, &untouched), 0);
    EXPECT_NE(api.KIV_ServerGetState(2, &untouched), 0);
    EXPECT_EQ(untouched, -1);

    api.KIV_ServersConnect();
    // The connect call returns before the connection stands, so the state has to be polled.
    // Disconnecting needs no wait: the very next query must no longer show a connection.
    EXPECT_TRUE(core_test::wait_until([&] {
        return api.KIV_ServerGetState(1, &state) == 0 && state == KIV_SERVER_STATE_CONNECTED;
    }));
    api.KIV_ServersDisconnect();
    EXPECT_EQ(api.KIV_ServerGetState(1, &state), 0);
    EXPECT_NE(state, KIV_SERVER_STATE_CONNECTED);
    EXPECT_EQ(api.KIV_ServersGetCount(), 1);
    api.KIV_ServersConnect();
    // Follows the connect at once, so the servers may be deleted while the background work is
    // still under way.
    api.KIV_ServersDelAll();
    EXPECT_EQ(api.KIV_ServersGetCount(), 0);
}

// One thread keeps adding, connecting and deleting servers while the other takes plates. The
// plates must still arrive complete and in order.
TEST_F(SimSdkTest, PlateRequestsAndServerCallsFromTwoThreadsAtOnce) {
    constexpr int plates = 20;
    for (int i = 0; i < plates; ++i) {
        char name[16];
        // Padded to three digits because the feed goes by name; unpadded, 10 would come before 2.
        std::snprintf(name, sizeof name, "%03d", i);
        core_test::write_plate_file(
            dir.path(), name, "camera=1\nplate=" + std::to_string(i) + "\nwidth=8\nheight=8\n");
    }
    core_test::SilentListener listener;
    std::atomic<bool> done{false};
    std::thread management([&] {
        const auto& api = sdk.api();
        while (!done.load()) {
            int number = 0, state = 0;
            api.KIV_ServerAddEx("127.0.0.1", listener.port(), 524288, 0, "", &number);
            api.KIV_ServersConnect();
            for (int i = 1; i <= api.KIV_ServersGetCount(); ++i) api.KIV_ServerGetState(i, &state);
            api.KIV_ServersDisconnect();
            api.KIV_ServersDelAll();
        }
    });
    std::vector<std::string> delivered;
    // The limit of 200 requests turns a lost plate into a failed check instead of an endless loop.
    for (int attempt = 0; attempt < 200 && delivered.size() < plates; ++attempt) {
        // An 8 by 8 picture needs 192 bytes, so 1000 are enough and the large default buffer is
        // not filled on each attempt.
        PlateCall call(1000);
        call.run(sdk);
        if (call.rc == 0) delivered.emplace_back(call.plate);
    }
    done.store(true);
    // Must come before the ASSERT below, which returns on failure; destroying a thread that is
    // still joinable would end the whole test program.
    management.join();
    ASSERT_EQ(delivered.size(), static_cast<std::size_t>(plates));
    for (int i = 0; i < plates; ++i) EXPECT_EQ(delivered[i], std::to_string(i));
}

}  // namespace
