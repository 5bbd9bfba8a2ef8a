// The server simulator: in-process with several clients, and as a program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/gateway/link/link_test_support.h"
#include "tests/support/loopback_listener.h"

// Drives the simulator over TCP and compares the exact reply bytes, first through RunningSim
// inside the test process and then as a spawned executable; one test calls the password masking
// directly. LineClient speaks the line protocol in both cases. SimProcess owns the child and a
// pipe that carries both of its output streams, gathered into one buffer. Nothing reads that pipe
// in the background, so a test has to call read_until or wait_exit before it looks at output().
extern char** environ;

namespace {

using namespace link_test;

// A blocking client on 127.0.0.1 whose reads are bounded by poll.
class LineClient {
  public:
    // A constructor cannot use gtest's ASSERT macros, so a failed connect is only recorded here
    // and the test checks connected() itself.
    explicit LineClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LineClient() { close(fd_); }
    bool connected() const { return connected_; }

    void send_line(const std::string& text) {
        const std::string line = text + "\r\n";
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
        // without it SIGPIPE would end the whole test program.
        send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    }
    // One reply line with its CR LF, or what arrived before the end or the limit.
    std::string read_line(std::chrono::milliseconds limit = 5s) {
        std::string received;
        // Reading a single byte at a time leaves the next reply in the socket, so two replies that
        // arrive together still come back from two calls.
        while (!received.ends_with("\r\n")) {
            pollfd readable{fd_, POLLIN, 0};
            char c = 0;
            // The limit starts afresh for each byte. End of stream, an error and silence all leave
            // the loop the same way, so a closed connection with nothing pending gives an empty
            // string.
            if (poll(&readable, 1, static_cast<int>(limit.count())) != 1 ||
                recv(fd_, &c, 1, 0) != 1) {
                break;
            }
            received.push_back(c);
        }
        return received;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(ZoltServerSim, ServesSeveralClientsAtOnce) {
    RunningSim sim(sim_options());
    LineClient first(sim.port());
    LineClient second(sim.port());
    ASSERT_TRUE(first.connected() && second.connected());
    // Both logins are sent before either reply is read, so the two sessions are open at the same
    // time.
    first.send_line("LOGIN 1.8 op pw");
    second.send_line("LOGIN 1.8 op pw");
    EXPECT_EQ(first.read_line(), "OK\r\n");
    EXPECT_EQ(second.read_line(), "OK\r\n");
    // The events go out in the opposite order to the logins, and each client has to get its own
    // OK.
    second.send_line("LPREVENT 2 1 0 B");
    first.send_line("LPREVENT 1 1 0 A");
    EXPECT_EQ(second.read_line(), "OK\r\n");
    EXPECT_EQ(first.read_line(), "OK\r\n");

    // A wrong password is refused and the connection closed.
    LineClient third(sim.port());
    third.send_line("LOGIN 1.8 op nope");
    EXPECT_EQ(third.read_line(), "NO\r\n");
    // The empty string after NO is how read_line shows that the connection has ended.
    EXPECT_EQ(third.read_line(), "");
    // The refused login counts as a connection too: two accepted clients and one refused make 3.
    EXPECT_EQ(sim.record().connections, 3);
}

// Calls the masking function directly with the configured user name. When that name follows the
// version, everything after it is hidden, spaces included; with another name, everything after the
// first word is hidden. A login with too few words is masked as well, and a line that is not a
// login passes unchanged.
TEST(ZoltServerSim, MasksThePasswordOfLoginLines) {
    struct Case {
        const char* line;
        const char* masked;
    };
    for (const Case& c :
         {Case{"LOGIN 1.8 op pw", "LOGIN 1.8 op ****"},
          Case{"LOGIN 1.8 op pass with spaces", "LOGIN 1.8 op ****"},
          Case{"LOGIN 1.8 the op pw", "LOGIN 1.8 the op ****"},
          Case{"LOGIN 1.8 other secret", "LOGIN 1.8 other ****"},
          Case{"LOGIN 1.8 secret", "LOGIN 1.8  ****"}, Case{"LOGIN secret", "LOGIN ****"},
          Case{"LPREVENT 1 1 0 A", "LPREVENT 1 1 0 A"}}) {
        // The user name is picked by the character after "LOGIN 1.8 ", at index 10. Only the line
        // with "the op" has a 't' there, so that case runs with a two-word user name and the
        // others with "op".
        EXPECT_EQ(kivsim::mask_password(c.line, c.line[10] == 't' ? "the op" : "op"), c.masked)
            << c.line;
    }
}

// The program, started with the given arguments and environment; its standard
// output is read through a pipe.
class SimProcess {
  public:
    // Both vectors are taken by value because argv and envp need writable character pointers that
    // stay valid through posix_spawn. The child gets exactly the given environment and inherits
    // nothing from the test's own.
    SimProcess(std::vector<std::string> arguments, std::vector<std::string> environment) {
        int pipe_ends[2];
        // With O_CLOEXEC the child does not keep the original pipe ends; the copies that dup2
        // makes on its standard output and error lack the flag and stay open.
        EXPECT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
        // The program path has to go in before the pointers are collected, because the insertion
        // moves the strings.
        arguments.insert(arguments.begin(), ZOLT_SERVER_SIM_PATH);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(
            posix_spawn(&pid_, ZOLT_SERVER_SIM_PATH, &actions, nullptr, argv.data(), envp.data()),
            0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to be closed, or reading would never see the end of the
        // output after the child has exited.
        close(pipe_ends[1]);
        output_fd_ = pipe_ends[0];
    }
    ~SimProcess() {
        // A child that wait_exit has already reaped is not signalled, since its process number may
        // belong to another process by then.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_fd_);
    }

    // Reads output until it holds `text` or the limit has passed.
    bool read_until(const std::string& text, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The whole buffer is searched before each read, so text that arrived earlier is found at
        // once and text split between two reads is found too.
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd readable{output_fd_, POLLIN, 0};
            char buffer[512];
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            const ssize_t n = read(output_fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& output() const { return output_; }

    // The exit status once the program has ended (bounded), or -1.
    int wait_exit(std::chrono::milliseconds limit = 5s) {
        int status = 0;
        const bool ended =
            wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return -1;
        exited_ = true;
        drain();
        // A normal end gives the program's own status; death by a signal gives 128 plus its
        // number, so SIGTERM (15) would give 143 and cannot pass for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void signal(int number) { kill(pid_, number); }

  private:
    // Reads what the ended program left in the pipe.
    void drain() {
        char buffer[512];
        pollfd readable{output_fd_, POLLIN, 0};
        // Ends at end of file, or after a second of silence if something still holds the pipe
        // open.
        while (poll(&readable, 1, 1000) == 1) {
            const ssize_t n = read(output_fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int output_fd_ = -1;
    bool exited_ = false;
    std::string output_;
};

TEST(ZoltServerSimProgram, AnswersPrintsLinesAsUtf8AndNeverThePassword) {
    SimProcess sim({"--port", "0", "--user", "оператор"},
                   {"ZOLT_SIM_PASS=секрет1", "KIV2ZOLT_CODEPAGE=WINDOWS-1251"});
    ASSERT_TRUE(sim.read_until("\n")) << sim.output();
    const std::string first_line = sim.output().substr(0, sim.output().find('\n'));
    ASSERT_TRUE(first_line.starts_with("listening on 127.0.0.1:")) << first_line;
    const int port = std::stoi(first_line.substr(first_line.rfind(':') + 1));
    ASSERT_GT(port, 0);

    {
        LineClient client(static_cast<uint16_t>(port));
        ASSERT_TRUE(client.connected());
        // The program is told to use WINDOWS-1251 on the wire, so the client sends those bytes,
        // while the output is compared as UTF-8.
        client.send_line(platform::convert("LOGIN 1.8 оператор секрет1", "UTF-8", "WINDOWS-1251"));
        EXPECT_EQ(client.read_line(), "OK\r\n");
        client.send_line(platform::convert("LPREVENT 12 2 0 А123ВС", "UTF-8", "WINDOWS-1251"));
        EXPECT_EQ(client.read_line(), "OK\r\n");
    }
    // The client's block has ended by now, and its destructor closed the connection that this
    // message reports.
    EXPECT_TRUE(sim.read_until("closed by client")) << sim.output();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_NE(sim.output().find("> LOGIN 1.8 оператор ****"), std::string::npos) << sim.output();
    EXPECT_NE(sim.output().find("> LPREVENT 12 2 0 А123ВС"), std::string::npos) << sim.output();
    // Checked after wait_exit has drained the pipe, so the search covers everything the program
    // printed up to its end.
    EXPECT_EQ(sim.output().find("секрет1"), std::string::npos);
}

TEST(ZoltServerSimProgram, RefusesToStartWithoutAPassword) {
    // The empty environment leaves the password variable unset, and the message has to name that
    // variable.
    SimProcess sim({"--port", "0"}, {});
    EXPECT_EQ(sim.wait_exit(), 2);
    EXPECT_NE(sim.output().find("ZOLT_SIM_PASS"), std::string::npos) << sim.output();
}

TEST(ZoltServerSimProgram, EndsWithStatusOneWhenItCannotListen) {
    int taken_port = 0;
    // This socket stays open until the end of the test, which keeps the port occupied for the
    // first case.
    const int taken = test_support::listen_on_loopback(1, taken_port);
    struct Case {
        std::string listen;
        std::string port;
        const char* reason;
    };
    for (const Case& c : {Case{"127.0.0.1", std::to_string(taken_port), "in use"},
                          Case{"not-an-address", "3312", "not a numeric address"}}) {
        SCOPED_TRACE(c.listen);
        SimProcess sim({"--listen", c.listen, "--port", c.port}, {"ZOLT_SIM_PASS=pw"});
        EXPECT_EQ(sim.wait_exit(), 1);
        EXPECT_NE(sim.output().find("zolt-server-sim: cannot listen on " + c.listen),
                  std::string::npos)
            << sim.output();
        EXPECT_NE(sim.output().find(c.reason), std::string::npos) << sim.output();
    }
    close(taken);
}

}  // namespace
