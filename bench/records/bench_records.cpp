// The plate archive's cost per plate: save_image beside a bare tjCompress2
// call on the same pixels (goal: at most 1.15 times as long), and the
// journal append.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/affinity.h"
#include "bench/support/side_by_side.h"
#include "gateway/records/plate_archive.h"
#include "platform/ole_date.h"

using namespace kiv2zolt;

namespace {

// A picture with smooth gradients and some noise, roughly as hard to encode
// as a camera frame.
std::vector<unsigned char> camera_like_picture(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    unsigned int noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int jitter = static_cast<int>((noise >> 16) & 15);
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>((x * 255 / width + jitter) & 255);
            p[1] = static_cast<unsigned char>((y * 255 / height + jitter) & 255);
            p[2] = static_cast<unsigned char>(((x + y) / 4 + jitter) & 255);
        }
    }
    return pixels;
}

class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kiv-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

double recognition_time() {
    platform::CalendarTime t;
    t.year = 2024;
    t.month = 8;
    t.day = 7;
    t.hour = 16;
    t.minute = 47;
    t.second = 25;
    return platform::calendar_to_ole(t);
}

// save_image (encoding and writing the file) against a bare tjCompress2 call
// with the same parameters on the same pixels, in alternating rounds.
void BM_SaveImage(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    bench_support::pin_current_thread(bench_support::kClientCpu);
    const auto pixels = camera_like_picture(width, height);
    BenchFolder folder;
    records::PlateArchive archive(folder.path());
    const double time = recognition_time();
    const std::string file =
        folder.path() + "plates/2024.08.07/07.08.2024_16-47-25_Camera_3_A123BC.jpg";
    const std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), &tjDestroy);
    std::vector<unsigned char> out(tjBufSize(width, height, TJSAMP_420));
    const auto save = [&] {
        const double seconds = bench_support::timed([&] {
            archive.save_image(3, time, "A123BC", width, height, pixels,
                               static_cast<int>(pixels.size()));
        });
        // Every plate normally gets a new file; replacing one is a rarer and
        // slower path on file systems that flush truncated files on close.
        if (!std::filesystem::remove(file)) throw std::runtime_error("no picture written");
        return seconds;
    };
    const auto compress = [&] {
        return bench_support::timed([&] {
            unsigned char* buffer = out.data();
            unsigned long size = out.size();
            if (tjCompress2(handle.get(), pixels.data(), width, 0, height, TJPF_BGR, &buffer, &size,
                            TJSAMP_420, 82, TJFLAG_NOREALLOC) != 0) {
                throw std::runtime_error("tjCompress2 failed");
            }
            benchmark::DoNotOptimize(size);
        });
    };
    bench_support::SideBySide measure(bench_support::Figure::kMicrosecondsPerItem, 1, "us",
                                      {30, 500, 20.0, 0.03});
    measure.run(state, save, compress);
}

void BM_SaveText(benchmark::State& state) {
    BenchFolder folder;
    records::PlateArchive archive(folder.path());
    const double time = recognition_time();
    for (auto _ : state) archive.save_text(3, time, "A123BC");
}

}  // namespace

BENCHMARK(BM_SaveImage)
    ->Args({1920, 1080})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveText)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
