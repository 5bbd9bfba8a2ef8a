// kivctl archive HOST... --kind K --from TIME --to TIME -o DIR: plays the
// archive kind forward, merged over the servers, and saves each frame's
// parts as DIR/frame-NNNNNN.part1 and .part2.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/display.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/stop_signal.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {
namespace {

constexpr int kMaskCameras = 2048;

bool WritePart(const std::filesystem::path& path, const void* data, int size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), size);
    file.close();
    return static_cast<bool>(file);
}

// The progress line on standard error: rewritten in place about ten times a
// second when standard error is a terminal, absent otherwise.
class Progress {
  public:
    Progress() : terminal_(::isatty(STDERR_FILENO) != 0) {}
    void Show(int frames, double bytes, double reached) {
        if (!terminal_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\rframe %d, %.0f bytes (%.1f MB), reached %s ", frames, bytes,
                     bytes / 1e6, FormatTime(reached).c_str());
        std::fflush(stderr);
    }
    // Shows the final figures and ends the line.
    void End(int frames, double bytes, double reached) {
        if (!terminal_ || frames == 0) return;
        shown_ = false;
        Show(frames, bytes, reached);
        std::fprintf(stderr, "\n");
    }

  private:
    const bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// One "kivctl: lost HOST:PORT: why" line per server that is no longer
// connected or whose last exchange failed on the socket (a server that has
// no frames left answers, so its slot shows no error).
std::string LostServers(ServerSet& set) {
    set.Refresh();
    std::string lost;
    for (const Server& server : set.servers()) {
        const int error = KivClient_LastError(server.slot);
        if (server.state == ssConnected && error == 0) continue;
        const std::string why =
            server.state != ssConnected ? StateText(server.state) : StateText(error);
        lost += "kivctl: lost " + server.address.text() + ": " + why + "\n";
    }
    return lost;
}

}  // namespace

int RunArchive(const Arguments& args, Supervisor& supervisor) {
    const char* usage = "archive needs --kind K, --from TIME, --to TIME and -o DIR";
    if (!args.kind || !args.from || !args.to || args.output.empty()) {
        return UsageError("archive", usage);
    }
    if (*args.to < *args.from) return UsageError("archive", "--to lies before --from");
    const auto addresses = AddressesFrom(args, "archive", 0);
    if (!addresses) return kExitUsage;
    const std::filesystem::path dir(args.output);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return Fail("cannot create " + args.output + ": " + error.message());

    auto mask = std::make_unique<bool[]>(kMaskCameras);
    const std::vector<bool> selected =
        args.cameras ? *ParseCameraList(*args.cameras) : std::vector<bool>(kMaskCameras, true);
    for (int i = 0; i < kMaskCameras; ++i) mask[i] = selected[static_cast<size_t>(i)];

    ServerSet set(*addresses, args, supervisor);
    if (!set.AllReady()) return set.connectTimedOut() ? kExitTimeout : kExitFailure;
    const int kind = *args.kind;
    supervisor.Arm(Supervisor::Overrun::kEnd);
    supervisor.Doing("opening archive kind " + std::to_string(kind));
    if (KivClient_Arch_Open(kind) != 1) {
        return Fail("no server opened archive kind " + std::to_string(kind));
    }
    supervisor.Doing("finding " + FormatTime(*args.from) + " in archive kind " +
                     std::to_string(kind));
    if (KivClient_Arch_FindData(kind, *args.from, true) < 0) {
        KivClient_Arch_Close(kind);
        return Fail("no frames of archive kind " + std::to_string(kind) + " from " +
                    FormatTime(*args.from));
    }

    InstallStopHandler();
    Progress progress;
    int frames = 0;
    double bytes = 0.0;
    double position = *args.from;
    int io1 = 0;
    int io2 = 0;
    double time = *args.from;
    std::string failures;  // printed after the progress line
    while (!StopRequested()) {
        void* part1 = nullptr;
        void* part2 = nullptr;
        int len1 = 0;
        int len2 = 0;
        supervisor.Arm(Supervisor::Overrun::kEnd);
        supervisor.Doing("waiting for frame " + std::to_string(frames + 1) + " after " +
                         FormatTime(position));
        const int result = KivClient_Arch_ReadNextAJPGAlloc(kind, 0, &io1, mask.get(), &io2, &time,
                                                            &part1, &len1, &part2, &len2);
        // -1 is the end of the archive; -2 a server taking part that failed
        // or was lost. The merge cannot be complete without it, so that ends
        // the playback with the server's cause.
        if (result == -2) {
            const std::string lost = LostServers(set);
            failures += lost.empty() ? "kivctl: a server failed during the playback\n" : lost;
            break;
        }
        if (result != 1) break;
        if (len1 <= 0 && len2 <= 0) continue;  // that server has no more frames
        position = KivClient_Arch_GetCurrent(kind);
        if (position > *args.to) break;
        ++frames;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d", frames);
        if ((len1 > 0 && !WritePart(dir / (std::string(name) + ".part1"), part1, len1)) ||
            (len2 > 0 && !WritePart(dir / (std::string(name) + ".part2"), part2, len2))) {
            failures += "kivctl: cannot write " + std::string(name) + " in " + args.output + "\n";
            --frames;
            break;
        }
        bytes += std::max(len1, 0) + std::max(len2, 0);
        if (args.json) {
            std::printf(
                "{\"frame\":%d,\"time\":%s,\"date\":%s,\"camera\":%d,\"part1\":%d,"
                "\"part2\":%d,\"file\":%s}\n",
                frames, JsonTime(position).c_str(), JsonNumber(position).c_str(), io1,
                std::max(len1, 0), std::max(len2, 0), JsonString((dir / name).string()).c_str());
            std::fflush(stdout);
        }
        progress.Show(frames, bytes, position);
    }
    progress.End(frames, bytes, position);
    std::fputs(failures.c_str(), stderr);
    supervisor.Arm(Supervisor::Overrun::kEnd);
    supervisor.Doing("closing archive kind " + std::to_string(kind));
    KivClient_Arch_Close(kind);
    // With --json, standard output holds the frames only.
    std::fprintf(args.json ? stderr : stdout, "%d frames, %.0f bytes saved in %s\n", frames, bytes,
                 args.output.c_str());
    if (failures.empty() && frames == 0) {
        Fail("no frames of archive kind " + std::to_string(kind) + " between " +
             FormatTime(*args.from) + " and " + FormatTime(*args.to));
        return kExitFailure;
    }
    return failures.empty() ? kExitOk : kExitFailure;
}

}  // namespace kivctl
