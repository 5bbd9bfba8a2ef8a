// The console's line printer on real pipes.
#include "gateway/console/line_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fd_io.h"
#include "platform/file_descriptor.h"

using namespace kiv2zolt;

namespace {

using namespace std::chrono_literals;
using platform::FileDescriptor;

struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    std::string read_rest() {
        // read_all reads to the end of the file, which a pipe reaches only when its write end is
        // closed.
        write_end.reset();
        std::string text;
        EXPECT_TRUE(platform::read_all(read_end.get(), text).ok());
        return text;
    }
    FileDescriptor read_end;
    FileDescriptor write_end;
};

TEST(LinePrinterTest, EveryLineIsWrittenWholeAndInOrder) {
    Pipe out;
    Pipe report;
    {
        // The inner scope destroys the printer before the pipes are read. The 100 lines come to
        // 790 bytes, so they fit in the pipe with no reader running.
        console::LinePrinter printer(out.write_end.get(), 10000, 5s, report.write_end.get());
        for (int i = 0; i < 100; ++i) printer.print("line " + std::to_string(i));
    }
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(out.read_rest(), expected);
    EXPECT_EQ(report.read_rest(), "");
}

TEST(LinePrinterTest, AStalledReaderDoesNotHoldUpTheStopAndTheLossIsReported) {
    Pipe out;
    Pipe report;
    // Nobody reads `out`: once its buffer is full, every further line waits.
    const std::string line(1000, 'x');
    constexpr int count = 500;  // far more than a pipe holds
    {
        console::LinePrinter printer(out.write_end.get(), 10000, 50ms, report.write_end.get());
        for (int i = 0; i < count; ++i) printer.print(line);
    }
    const std::string written = out.read_rest();
    // Each line takes 1001 bytes with its newline. If 65 got through, written holds 65065 bytes,
    // the division gives 65 with no remainder, and the report must name the other 435.
    const std::size_t lines_written = written.size() / (line.size() + 1);
    EXPECT_EQ(written.size() % (line.size() + 1), 0u);  // whole lines only
    EXPECT_LT(lines_written, static_cast<std::size_t>(count));
    // The report must match the pipe exactly, so a line dropped without being counted fails here
    // too.
    EXPECT_EQ(report.read_rest(), "Kiv2Zolt: " + std::to_string(count - lines_written) +
                                      " lines not printed: standard output blocked\n");
}

}  // namespace
