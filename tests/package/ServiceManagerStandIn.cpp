// What systemd does for a service of Type=notify, for the package test on a machine without
// systemd: binds the notify socket, starts the command with NOTIFY_SOCKET naming it, waits for
// READY=1, checks that the service then accepts connections at the address given, reloads it
// with SIGHUP (RELOADING=1, READY=1) and stops it with SIGTERM (STOPPING=1, exit 0).
//
//   service_manager_stand_in SOCKET HOST PORT -- COMMAND [ARGUMENT...]
//
// Exit 0 when every step went as it should; otherwise 1, with the step on standard error.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto patience = std::chrono::seconds(30);

int notifySocket = -1;
pid_t service = -1;

[[noreturn]] void fail(const std::string &step) {
    std::fprintf(stderr, "service manager stand-in: %s\n", step.c_str());
    if (service > 0) {
        ::kill(service, SIGKILL);
        ::waitpid(service, nullptr, 0);
    }
    std::exit(1);
}

// True once a notification holds the line state; false when the service ends or time runs out.
bool waitForState(const std::string &state) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        pollfd ready{notifySocket, POLLIN, 0};
        if (::poll(&ready, 1, 100) == 1) {
            char buffer[4096];
            const ssize_t size = ::recv(notifySocket, buffer, sizeof buffer, 0);
            if (size > 0) {
                const std::string message(buffer, static_cast<size_t>(size));
                std::printf("notify: %s\n", message.c_str());
                if (("\n" + message + "\n").find("\n" + state + "\n") != std::string::npos)
                    return true;
            }
        } else if (::waitpid(service, nullptr, WNOHANG) == service) {
            service = -1;
            return false;
        }
    }
    return false;
}

bool accepts(const char *host, int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected
        = ::inet_pton(AF_INET, host, &address.sin_addr) == 1
          && ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: %s SOCKET HOST PORT -- COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path)
        fail("socket path too long");
    std::strcpy(address.sun_path, argv[1]);
    notifySocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notifySocket < 0
        || ::bind(notifySocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail(std::string("cannot bind the notify socket: ") + std::strerror(errno));
    // The service runs as another user, as under systemd, which lets it reach the socket.
    ::chmod(argv[1], 0666);

    service = ::fork();
    if (service == 0) {
        ::setenv("NOTIFY_SOCKET", argv[1], 1);
        ::execv(argv[5], argv + 5);
        std::perror("exec");
        std::_Exit(127);
    }
    if (!waitForState("READY=1"))
        fail("the service did not report READY=1");
    if (!accepts(argv[2], std::atoi(argv[3])))
        fail("the service reported ready but does not accept connections");
    ::kill(service, SIGHUP);
    if (!waitForState("RELOADING=1") || !waitForState("READY=1"))
        fail("the service did not report its reload");
    if (!accepts(argv[2], std::atoi(argv[3])))
        fail("the service no longer accepts connections after its reload");
    ::kill(service, SIGTERM);
    if (!waitForState("STOPPING=1"))
        fail("the service did not report STOPPING=1");
    int status = 0;
    ::waitpid(service, &status, 0);
    service = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the service did not exit with 0 after SIGTERM");
    std::printf("service manager stand-in: ready, reloaded and stopped\n");
    return 0;
}
