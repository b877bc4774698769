// Benchmark helper: delays every packet of an NFQUEUE queue by a fixed time,
// for kernels without the netem queueing discipline. run_wan_bench.sh sends
// every TCP packet its namespace's loopback delivers to the queue (an
// iptables NFQUEUE rule in mangle PREROUTING; ping's packets in OUTPUT), so
// each direction of every connection gets the delay once and a round trip
// twice.
//
//   net_delay <queue number> <milliseconds>
//
// Speaks nfnetlink directly (no library): binds the queue in metadata-only
// copy mode, notes when each packet arrives, and gives it the ACCEPT verdict
// once its time has come. The delay is the same for every packet, so the
// queue is released in arrival order, as a fixed-delay link does. Runs until
// killed (SIGTERM or SIGINT end it; the kernel then drops the queue binding,
// and the rule's --queue-bypass lets packets through undelayed).

// glibc's network headers first: the kernel's then skip what they define.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int /*unused*/) { g_stop = 1; }

struct Pending {
    std::uint32_t id;
    Clock::time_point due;
};

// One nfnetlink message of the queue subsystem under construction.
class Message {
public:
    Message(std::uint16_t type, std::uint16_t queue, std::uint8_t family)
    {
        nlmsghdr header {};
        header.nlmsg_type = static_cast<std::uint16_t>((NFNL_SUBSYS_QUEUE << 8) | type);
        header.nlmsg_flags = NLM_F_REQUEST;
        append(&header, sizeof header);
        nfgenmsg gen {};
        gen.nfgen_family = family;
        gen.version = NFNETLINK_V0;
        gen.res_id = htons(queue);
        append(&gen, sizeof gen);
    }

    void attribute(std::uint16_t type, const void *data, std::size_t size)
    {
        nlattr attr {};
        attr.nla_type = type;
        attr.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
        append(&attr, sizeof attr);
        append(data, size);
    }

    bool send(int fd)
    {
        nlmsghdr header {};
        std::memcpy(&header, bytes_.data(), sizeof header);
        header.nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
        std::memcpy(bytes_.data(), &header, sizeof header);
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        return sendto(fd, bytes_.data(), bytes_.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
            == static_cast<ssize_t>(bytes_.size());
    }

private:
    void append(const void *data, std::size_t size)
    {
        const auto *from = static_cast<const unsigned char *>(data);
        bytes_.insert(bytes_.end(), from, from + size);
        bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
    }

    std::vector<unsigned char> bytes_;
};

bool configure(int fd, std::uint16_t queue)
{
    nfqnl_msg_config_cmd bind {};
    bind.command = NFQNL_CFG_CMD_BIND;
    bind.pf = htons(AF_INET);
    Message bindMsg(NFQNL_MSG_CONFIG, queue, AF_UNSPEC);
    bindMsg.attribute(NFQA_CFG_CMD, &bind, sizeof bind);
    // Metadata only: the verdict leaves the packet as it is.
    nfqnl_msg_config_params params {};
    params.copy_range = htonl(0);
    params.copy_mode = NFQNL_COPY_META;
    Message paramsMsg(NFQNL_MSG_CONFIG, queue, AF_UNSPEC);
    paramsMsg.attribute(NFQA_CFG_PARAMS, &params, sizeof params);
    // Room for a window's worth of packets in flight at the longest delay.
    const std::uint32_t maxLen = htonl(200000);
    Message lenMsg(NFQNL_MSG_CONFIG, queue, AF_UNSPEC);
    lenMsg.attribute(NFQA_CFG_QUEUE_MAXLEN, &maxLen, sizeof maxLen);
    return bindMsg.send(fd) && paramsMsg.send(fd) && lenMsg.send(fd);
}

bool accept(int fd, std::uint16_t queue, std::uint32_t id)
{
    nfqnl_msg_verdict_hdr verdict {};
    verdict.verdict = htonl(NF_ACCEPT);
    verdict.id = htonl(id);
    Message msg(NFQNL_MSG_VERDICT, queue, AF_UNSPEC);
    msg.attribute(NFQA_VERDICT_HDR, &verdict, sizeof verdict);
    return msg.send(fd);
}

// The packet ids of the queue's messages in a buffer just received.
void collect(const unsigned char *buf, std::size_t len, Clock::time_point due, std::deque<Pending> &out)
{
    for (const auto *nlh = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(nlh, len); nlh = NLMSG_NEXT(nlh, len)) {
        if (nlh->nlmsg_type == NLMSG_ERROR) {
            const auto *err = static_cast<const nlmsgerr *>(NLMSG_DATA(nlh));
            if (err->error != 0)
                std::fprintf(stderr, "net_delay: netlink error %d\n", -err->error);
            continue;
        }
        if ((nlh->nlmsg_type & 0xff) != NFQNL_MSG_PACKET)
            continue;
        const auto *attrs = static_cast<const unsigned char *>(NLMSG_DATA(nlh)) + NLMSG_ALIGN(sizeof(nfgenmsg));
        const auto *end = reinterpret_cast<const unsigned char *>(nlh) + nlh->nlmsg_len;
        while (attrs + NLA_HDRLEN <= end) {
            nlattr attr {};
            std::memcpy(&attr, attrs, sizeof attr);
            if (attr.nla_len < NLA_HDRLEN || attrs + attr.nla_len > end)
                break;
            if ((attr.nla_type & NLA_TYPE_MASK) == NFQA_PACKET_HDR
                && attr.nla_len >= NLA_HDRLEN + sizeof(nfqnl_msg_packet_hdr)) {
                nfqnl_msg_packet_hdr hdr {};
                std::memcpy(&hdr, attrs + NLA_HDRLEN, sizeof hdr);
                out.push_back({ ntohl(hdr.packet_id), due });
                break;
            }
            attrs += NLA_ALIGN(attr.nla_len);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: net_delay <queue number> <milliseconds>\n");
        return 2;
    }
    const auto queue = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    const std::chrono::microseconds delay(std::strtoll(argv[2], nullptr, 10) * 1000);

    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (fd < 0) {
        std::perror("net_delay: socket");
        return 1;
    }
    // A large receive buffer: a message lost to ENOBUFS is a packet never released.
    const int bufSize = 64 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufSize, sizeof bufSize);
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 || !configure(fd, queue)) {
        std::perror("net_delay: bind");
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("ready\n");
    std::fflush(stdout);

    std::deque<Pending> pending;
    std::vector<unsigned char> buf(1 << 20);
    while (g_stop == 0) {
        timespec timeout {};
        timespec *wait = nullptr;
        if (!pending.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(pending.front().due - Clock::now());
            const std::int64_t ns = std::max<std::int64_t>(0, left.count());
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            wait = &timeout;
        }
        pollfd pfd { fd, POLLIN, 0 };
        if (ppoll(&pfd, 1, wait, nullptr) < 0 && errno != EINTR)
            break;
        if ((pfd.revents & POLLIN) != 0) {
            for (;;) {
                const ssize_t got = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (got < 0) {
                    if (errno == ENOBUFS)
                        std::fprintf(stderr, "net_delay: receive buffer overrun\n");
                    break;
                }
                collect(buf.data(), static_cast<std::size_t>(got), Clock::now() + delay, pending);
            }
        }
        const auto now = Clock::now();
        while (!pending.empty() && pending.front().due <= now) {
            accept(fd, queue, pending.front().id);
            pending.pop_front();
        }
    }
    close(fd);
    return 0;
}
