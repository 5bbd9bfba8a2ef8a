/*
 * Asks for a password on the controlling terminal itself, so it works even when standard input and
 * output are redirected. Echo is switched off before the prompt appears and stays off until the
 * line is read; the destructor then restores the saved mode on every return path. The terminal
 * descriptor is declared first, so it is still open when that happens.
 */
#include "tools/kiv2zolt-config/terminal_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.h"

namespace kiv2zolt::config_tool {

namespace {

// Turns echo off for the life of the object.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Still echoes the newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH discards input typed before the prompt.
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// Repeats after partial writes and interruptions until all the text is out.
bool write_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> read_password_from_terminal(const std::string& prompt) {
    platform::FileDescriptor tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!tty.valid()) return std::nullopt;
    const EchoOff echo_off(tty.get());
    if (!echo_off.active() || !write_text(tty.get(), prompt)) return std::nullopt;
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(tty.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input discards a partly typed line.
        if (n <= 0) return std::nullopt;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace kiv2zolt::config_tool
