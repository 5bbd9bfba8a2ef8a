// The simulated video SDK: exports every entry point of kiv_sdk_api.h.
//
// Environment, read by KIV_Init:
//   KIV_SIM_FEED         folder of *.plate files (see plate_feed.h); without it
//                        a synthetic plate for camera 1 is produced every
//                        KIV_SIM_INTERVAL_MS (default 3000) milliseconds
//   KIV_SIM_DELAY_MS     every plate request first sleeps this long
//   KIV_SIM_TRACE        file to which the name of every call is appended, one
//                        line each (plus "unload" when the library is unloaded)
//   KIV_SIM_STATE_RC     a non-zero result that KIV_ServerGetState returns for
//                        every server, to simulate a failing state query
#define KIV_SDK_EXPORT __attribute__((visibility("default")))

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "gateway/core/kiv_sdk_api.h"
#include "platform/number_text.h"
#include "platform/ole_date.h"
#include "tools/kiv-sdk-sim/plate_feed.h"
#include "tools/kiv-sdk-sim/server_connections.h"
#include "tools/kiv-sdk-sim/sim_codepage.h"
#include "tools/kiv-sdk-sim/synthetic_picture.h"

namespace kivsim {
namespace {

// An unset or empty variable gives the fallback, and so does text that parse_decimal does not
// accept, such as "abc".
int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return platform::parse_decimal(text, 0, 86400000).value_or(fallback);
}

// std::string cannot be built from a null pointer, so an unset variable becomes an empty text, the
// same as one set to nothing.
std::string env_text(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? text : "";
}

// The settings taken from the environment by one KIV_Init. Readers work on a copy, so a later
// KIV_Init does not change a call already under way.
struct Config {
    bool initialised = false;
    std::string feed;
    std::string trace;
    int delay_ms = 0;
    int interval_ms = 3000;
    int state_rc = 0;
};

using Clock = std::chrono::steady_clock;

// The whole state of the simulated library; one instance, for the life of the
// loaded library.
class SimSdk {
  public:
    // Runs when the library is unloaded. The members still exist while this body runs, so trace
    // can use its locks and the stored path.
    ~SimSdk() {
        servers_.delete_all();
        trace("unload");
    }

    // The settings are put together first and stored in one step, so other threads see either the
    // old set or the new one. Calling it again reads the environment afresh.
    void init() {
        Config config;
        config.initialised = true;
        config.feed = env_text("KIV_SIM_FEED");
        config.trace = env_text("KIV_SIM_TRACE");
        config.delay_ms = env_int("KIV_SIM_DELAY_MS", 0);
        config.interval_ms = env_int("KIV_SIM_INTERVAL_MS", 3000);
        config.state_rc = static_cast<int>(env_int("KIV_SIM_STATE_RC", 0));
        {
            std::lock_guard lock(config_mutex_);
            config_ = config;
        }
        {
            std::lock_guard lock(plate_mutex_);
            // The first synthetic plate is due one full interval after initialisation: with 3000
            // ms, requests in the first three seconds find none.
            next_demo_plate_ = Clock::now() + std::chrono::milliseconds(config.interval_ms);
            random_.seed(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
        }
        // Traced only now, because trace takes the file path from the stored settings.
        trace("KIV_Init");
    }

    void uninit() {
        // trace locks config_mutex_ itself through config(), and the mutex is not recursive, so it
        // must be called before the lock below is taken.
        trace("KIV_Uninit");
        servers_.delete_all();
        std::lock_guard lock(config_mutex_);
        // Only the flag is cleared. The trace path stays, so later calls and the unloading can
        // still be recorded.
        config_.initialised = false;
    }

    Config config() const {
        std::lock_guard lock(config_mutex_);
        return config_;
    }

    // Appends one line to the trace file, when one is named.
    void trace(const std::string& line) {
        // config() has released its lock by the time trace_mutex_ is taken, so the two are not
        // held together here.
        const std::string path = config().trace;
        if (path.empty()) {
            return;
        }
        std::lock_guard lock(trace_mutex_);
        // The file is opened for each line and written at its end, so nothing stays open between
        // calls. If it cannot be opened the line is dropped and the SDK call goes on.
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The line end is joined on first so that text and line end go out in a single write.
            const std::string text = line + "\n";
            [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
            close(fd);
        }
    }

    ServerConnections& servers() { return servers_; }

    // Hands out at most one plate. Returns 0 with everything filled in, 1 when none is waiting, -1
    // before KIV_Init or after KIV_Uninit, -3 for another picture format, -2 when the picture does
    // not fit, or the result the plate file asks for. The outputs are written only with 0.
    int get_plate(char* plate, int* reserved, int* camera, double* time, int format,
                  unsigned char* buffer, int buffer_size, int* width, int* height, int* data_size) {
        const Config config = this->config();
        if (!config.initialised) {
            return -1;
        }
        // The wait comes before plate_mutex_ is taken, so requests from several threads wait side
        // by side, not one after another.
        if (config.delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(config.delay_ms));
        }
        std::lock_guard lock(plate_mutex_);
        std::optional<PlateRecord> record;
        if (!config.feed.empty()) {
            // The plate file is deleted as it is taken, so a plate then answered with -2 or -3 is
            // not offered again.
            record = take_next_plate(config.feed);
        } else if (Clock::now() >= next_demo_plate_) {
            // Counted from now, not from the time that was due. A caller that comes ten seconds
            // late gets one plate, not a burst of those missed.
            next_demo_plate_ = Clock::now() + std::chrono::milliseconds(config.interval_ms);
            record.emplace();
            record->camera = 1;
            record->time = platform::ole_now();
            // Cut after the conversion to single-byte text, to the same 15 bytes that
            // parse_plate_file allows.
            record->plate = to_narrow(random_plate_utf8(random_)).substr(0, 15);
        }
        if (!record) {
            return 1;  // no plate waiting
        }
        // A forced result comes before the checks of format and buffer, so it is returned whatever
        // the caller passed. An rc of 0 counts as an ordinary plate.
        if (record->rc && *record->rc != 0) {
            return *record->rc;
        }
        if (format != KIV_PICTURE_FORMAT_BGR24) {
            return -3;
        }
        // Three bytes for each pixel: 1920 by 1080 needs 6220800. The product is formed in long
        // long so that it cannot overflow an int before it is compared.
        const long long size = static_cast<long long>(record->width) * record->height * 3;
        if (buffer == nullptr || size > buffer_size) {
            return -2;  // the picture does not fit: nothing is written
        }
        // The whole field is zeroed first, as the copy below brings no terminating zero.
        std::memset(plate, 0, KIV_PLATE_BUFFER_SIZE);
        std::memcpy(plate, record->plate.data(), record->plate.size());
        *reserved = 0;
        *camera = record->camera;
        *time = record->time;
        if (!record->image.empty()) {
            // parse_plate_file accepts an image only if it has exactly width * height * 3 bytes,
            // so this copy stays within the size checked above.
            std::memcpy(buffer, record->image.data(), record->image.size());
        } else {
            renderer_.render(buffer, record->width, record->height, to_utf8(record->plate));
        }
        *width = record->reported_width.value_or(record->width);
        *height = record->reported_height.value_or(record->height);
        *data_size = static_cast<int>(size);
        // Reported sizes alter only the width and height handed back; the buffer and data_size
        // follow the true size. This lets a feed simulate an SDK whose figures disagree.
        return 0;
    }

  private:
    // Mutable because config() is const and still has to lock it.
    mutable std::mutex config_mutex_;
    Config config_;
    std::mutex trace_mutex_;
    std::mutex plate_mutex_;  // the feed, the demonstration clock and the renderer
    Clock::time_point next_demo_plate_{};
    std::mt19937 random_;
    SceneRenderer renderer_;
    ServerConnections servers_;
};

SimSdk sim;

// Copies a text into a caller's buffer, cut to fit; false when nothing fits.
bool copy_text(const std::string& text, char* out, int size) {
    if (out == nullptr || size <= 0) {
        return false;
    }
    // One byte is kept for the terminating zero: with size 4, "ABCDE" is cut to "ABC". Size 1
    // gives an empty text and still counts as success.
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return true;
}

}  // namespace
}  // namespace kivsim

using kivsim::sim;

extern "C" {

int KIV_Init(void) {
    sim.init();
    return 0;
}

int KIV_Uninit(void) {
    sim.uninit();
    return 0;
}

int KIV_ServerAddEx(const char* host, int port, int traffic, int reserved, const char* password,
                    int* server_number) {
    // Traced before the arguments are checked, so refused calls are recorded too. The password is
    // left out of the line.
    sim.trace("KIV_ServerAddEx " + std::string(host != nullptr ? host : "") + " " +
              std::to_string(port) + " " + std::to_string(traffic) + " " +
              std::to_string(reserved));
    (void)password;
    if (host == nullptr || *host == '\0' || port <= 0 || port > 65535) {
        return -1;
    }
    const int number = sim.servers().add(host, port);
    if (server_number != nullptr) {
        *server_number = number;
    }
    return 0;
}

// Goes through KIV_ServerAddEx, so the trace shows that name, with traffic 524288 and reserved 0.
int KIV_ServerAdd(const char* host, int port, const char* password, int* server_number) {
    return KIV_ServerAddEx(host, port, 524288, 0, password, server_number);
}

int KIV_ServersDelAll(void) {
    sim.trace("KIV_ServersDelAll");
    sim.servers().delete_all();
    return 0;
}

int KIV_ServersConnect(void) {
    sim.trace("KIV_ServersConnect");
    sim.servers().connect_all();
    return 0;
}

int KIV_ServersDisconnect(void) {
    sim.trace("KIV_ServersDisconnect");
    sim.servers().disconnect_all();
    return 0;
}

int KIV_ServersGetCount(void) {
    return sim.servers().count();
}

int KIV_ServerGetCameras(int server, int* first_camera, int* camera_count) {
    bool up = false;
    // Only whether the number is known matters here; a known server reports no cameras whether it
    // is up or down.
    if (!sim.servers().is_up(server, up)) {
        return -1;
    }
    if (first_camera != nullptr) *first_camera = 0;
    if (camera_count != nullptr) *camera_count = 0;
    return 0;
}

int KIV_ServerGetState(int server, int* state) {
    // The forced result is looked at before the arguments, so it is returned even for an unknown
    // server or a null state, and *state is left alone.
    const int forced = sim.config().state_rc;
    if (forced != 0) {
        return forced;
    }
    bool up = false;
    if (state == nullptr || !sim.servers().is_up(server, up)) {
        return -1;
    }
    *state = up ? KIV_SERVER_STATE_CONNECTED : 0;
    return 0;
}

int KIV_CameraGetInfo(int, int*, int*) {
    return -1;
}

int KIV_CameraGetName(int, char* name, int name_size) {
    // The name is emptied although the call fails, so a caller that ignores the result does not
    // read leftover bytes.
    kivsim::copy_text("", name, name_size);
    return -1;
}

int KIV_VideoGetFrame(int, int, unsigned char*, int, int*, int*, int*) {
    return -1;
}
int KIV_VideoArchiveOpen(int, double) {
    return -1;
}
int KIV_VideoArchiveFindData(int, double, double, double*) {
    return -1;
}
int KIV_VideoArchiveGetInfo(int, double*, double*) {
    return -1;
}
int KIV_VideoArchiveGetFrame(int, int, unsigned char*, int, int*, int*, int*, double*) {
    return -1;
}

// Recorded and accepted, but without effect on the plates: get_plate does not ask whether
// detection is on.
int KIV_AvtoEnablePlateDetect(int enable) {
    sim.trace("KIV_AvtoEnablePlateDetect " + std::to_string(enable));
    return 0;
}

int KIV_AvtoGetPlateNumber(char* plate, int* reserved, int* camera, double* time, int format,
                           int frame_offset, unsigned char* buffer, int buffer_size, int* width,
                           int* height, int* data_size) {
    (void)frame_offset;
    sim.trace("KIV_AvtoGetPlateNumber");
    // A null buffer is not refused here; get_plate answers it with -2, like one that is too small.
    if (plate == nullptr || reserved == nullptr || camera == nullptr || time == nullptr ||
        width == nullptr || height == nullptr || data_size == nullptr) {
        return -1;
    }
    const int rc = sim.get_plate(plate, reserved, camera, time, format, buffer, buffer_size, width,
                                 height, data_size);
    // A second line gives the result, after any simulated delay. An idle poll ends in "returned
    // 1".
    sim.trace("KIV_AvtoGetPlateNumber returned " + std::to_string(rc));
    return rc;
}

int KIV_AvtoGetLatestPlateNumber(int, char* plate, double*) {
    // Leaves an empty plate text behind along with the failure; copy_text ignores a null pointer.
    kivsim::copy_text("", plate, KIV_PLATE_BUFFER_SIZE);
    return -1;
}

int KIV_SetExternalEvent(int, int) {
    return 0;
}
int KIV_SetExternalEvent_X(int, int, const char*) {
    return 0;
}
int KIV_ExtPultSwitchCam(int, int) {
    return 0;
}
int KIV_CamTele(int, int, int) {
    return 0;
}
int KIV_WindowLiveShow(int) {
    return -1;
}
int KIV_WindowLiveHide(void) {
    return 0;
}
int KIV_WindowArchiveShow(int, double) {
    return -1;
}
int KIV_WindowArchiveHide(void) {
    return 0;
}

}  // extern "C"
