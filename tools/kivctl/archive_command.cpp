// kivctl archive HOST... --kind K --from TIME --to TIME -o DIR: plays the
// archive kind forward, merged over the servers, and saves each frame's
// parts as DIR/frame-NNNNNN.part1 and .part2.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/stop_signal.h"

namespace kivctl {
namespace {

constexpr int kMaskCameras = 2048;

bool WritePart(const std::filesystem::path& path, const void* data, int size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), size);
    file.close();
    return static_cast<bool>(file);
}

// One progress line: rewritten in place on a terminal, every 100 frames
// otherwise.
void ShowProgress(int frames, double position, double megabytes, bool final) {
    static const bool terminal = ::isatty(STDERR_FILENO) != 0;
    if (!terminal && !final && frames % 100 != 0) return;
    std::fprintf(stderr, "%sframe %d  %s  %.1f MB%s", terminal ? "\r" : "", frames,
                 FormatTime(position).c_str(), megabytes, terminal && !final ? "" : "\n");
    std::fflush(stderr);
}

}  // namespace

int RunArchive(const Arguments& args) {
    if (!args.kind || !args.from || !args.to || args.output.empty()) {
        return Fail("usage: kivctl archive HOST[:PORT]... --kind K --from TIME --to TIME -o DIR");
    }
    if (*args.to < *args.from) return Fail("--to lies before --from");
    const auto addresses = AddressesFrom(args, 0);
    if (!addresses) return 2;
    if (addresses->empty()) return Fail("archive needs at least one HOST[:PORT]");
    const std::filesystem::path dir(args.output);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return Fail("cannot create " + args.output + ": " + error.message());

    auto mask = std::make_unique<bool[]>(kMaskCameras);
    const std::vector<bool> selected =
        args.cameras ? *ParseCameraList(*args.cameras) : std::vector<bool>(kMaskCameras, true);
    for (int i = 0; i < kMaskCameras; ++i) mask[i] = selected[static_cast<size_t>(i)];

    ServerSet set(*addresses, args);
    if (!set.AllReady()) return 1;
    const int kind = *args.kind;
    if (KivClient_Arch_Open(kind) != 1) {
        return Fail("no server opened archive kind " + std::to_string(kind));
    }
    if (KivClient_Arch_FindData(kind, *args.from, true) < 0) {
        KivClient_Arch_Close(kind);
        return Fail("no frames of archive kind " + std::to_string(kind) + " from " +
                    FormatTime(*args.from));
    }

    InstallStopHandler();
    int frames = 0;
    double bytes = 0.0;
    double position = *args.from;
    int io1 = 0;
    int io2 = 0;
    double time = *args.from;
    bool failed = false;
    while (!StopRequested()) {
        void* part1 = nullptr;
        void* part2 = nullptr;
        int len1 = 0;
        int len2 = 0;
        if (KivClient_Arch_ReadNextAJPGAlloc(kind, 0, &io1, mask.get(), &io2, &time, &part1, &len1,
                                             &part2, &len2) != 1) {
            break;  // no server has frames left
        }
        if (len1 <= 0 && len2 <= 0) continue;  // that server has no more frames
        position = KivClient_Arch_GetCurrent(kind);
        if (position > *args.to) break;
        ++frames;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d", frames);
        if ((len1 > 0 && !WritePart(dir / (std::string(name) + ".part1"), part1, len1)) ||
            (len2 > 0 && !WritePart(dir / (std::string(name) + ".part2"), part2, len2))) {
            std::fprintf(stderr, "\nkivctl: cannot write %s in %s\n", name, args.output.c_str());
            failed = true;
            break;
        }
        bytes += std::max(len1, 0) + std::max(len2, 0);
        ShowProgress(frames, position, bytes / 1e6, false);
    }
    ShowProgress(frames, position, bytes / 1e6, true);
    KivClient_Arch_Close(kind);
    std::printf("%d frames, %.0f bytes saved in %s\n", frames, bytes, args.output.c_str());
    return failed ? 1 : 0;
}

}  // namespace kivctl
