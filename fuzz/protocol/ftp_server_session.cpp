// The FTP server's command reader and every command behind it: one real
// session (servers/ftp/ftp_session.h) on one end of a socket pair, run to its
// end on this thread. The input, after a login the target sends first, is
// what the client writes on the control connection; then the client's side
// is closed. Replies are not read (the client's end refuses them), and data
// connections find no client: the peer is 127.0.0.1, the only address PORT
// and EPRT may name, and where the process may (as root) the session runs in
// a network namespace of its own with only its loopback up, so an active
// connection reaches nothing outside it; every wait for a data connection
// ends after a short time-out.
//
// Property: whatever the commands, nothing beside the home folder changes
// (its folder holds a link to a sibling folder and one to home's parent).
#include "fuzz/fuzz_check.h"
#include "fuzz/protocol/scratch_home.h"

#include "platform/net/cancel_signal.h"
#include "platform/os/path_jail.h"
#include "servers/ftp/ftp_session.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace travesko;

namespace {

// A network of this thread's own with its loopback up. Without the right to
// make one the session stays on the machine's loopback.
void isolateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    ::close(fd);
}

struct Server {
    fuzz::ScratchHome scratch;
    ftpsrv::FtpServerConfig config;
    os::PathJail jail;
    net::CancelSignal stop;

    Server()
    {
        isolateNetwork();
        config.username = QStringLiteral("fuzz");
        config.password = QStringLiteral("secret");
        config.homeDir = scratch.home();
        config.compressor = true;
        config.dataTimeoutMs = 20;
        config.loginFailureDelayMs = 0;
        config.idleTimeoutMs = 2000;
        Result<os::PathJail> opened = os::PathJail::open(scratch.home());
        if (!opened)
            std::abort();
        jail = std::move(opened.value());
    }
};

sockaddr_in address(const char *ip, quint16 port)
{
    sockaddr_in result {};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &result.sin_addr);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Server server;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    // The whole input must fit the socket's buffer: libFuzzer's -max_len
    // keeps it far below.
    const int buffer = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    static const char kLogin[] = "USER fuzz\r\nPASS secret\r\n";
    bool written = ::send(pair[0], kLogin, sizeof kLogin - 1, MSG_NOSIGNAL) == sizeof kLogin - 1;
    for (size_t sent = 0; written && sent < size;) {
        const ssize_t put = ::send(pair[0], data + sent, size - sent, MSG_NOSIGNAL);
        written = put > 0;
        sent += written ? size_t(put) : 0;
    }
    ::shutdown(pair[0], SHUT_RDWR);
    if (written) {
        const ftpsrv::SessionContext context { server.config, server.jail, server.stop, [](const QString &) {} };
        ftpsrv::FtpSession session(context, UniqueFd(pair[1]), address("127.0.0.1", 40000), address("127.0.0.1", 2121));
        session.run();
    } else {
        ::close(pair[1]);
    }
    ::close(pair[0]);
    TRAVESKO_FUZZ_CHECK(server.scratch.outsideUntouched());
    server.scratch.reset();
    return 0;
}
