// A line handed over by a parent process (HALVERIN_COMn=fd:N[,telnet=STATE]):
// the parent's connection, already up. Dropping DTR or closing the port here
// leaves it up for the parent.
#include <unistd.h>

#include "pc/line/line.h"
#include "pc/modem/modem_link.h"

namespace pc {
namespace {

using namespace modem;

// Connects the UART to a Link received from a parent process. While handedOver is set, receiving,
// sending and polling stop here, so this process and its child do not compete for the same bytes.
struct InheritedBackend final : LineBackend {
    Link link;
    bool handedOver = false;

    ~InheritedBackend() override {
        if (link.fd >= 0) close(link.fd);
    }

    bool receiveByte(std::uint8_t& byte) override { return !handedOver && linkReceive(link, byte); }
    // While handed over this reports ready and transmitByte drops the byte, so the sender does not
    // stall on a line it has lent out.
    bool canTransmit() override { return handedOver || linkCanSend(link); }
    void transmitByte(std::uint8_t byte) override {
        if (!handedOver) linkSend(link, byte);
    }

    void setBreak(bool on) override {
        if (on && !handedOver) linkSendBreak(link);
    }
    void setWindowSize(int columns, int rows) override {
        if (!handedOver) linkSetWindowSize(link, columns, rows);
    }

    ModemLines lines() override {
        ModemLines l;
        // Carrier outlasts the connection until the buffered bytes are taken, so the last input is
        // not cut off by a hang-up.
        l.carrier = !link.closed || !link.toTerminal.empty();
        l.dataSetReady = true;
        l.clearToSend = true;
        return l;
    }

    void addPollFds(std::vector<pollfd>& fds, bool wantInput, bool) override {
        if (handedOver || link.closed || link.fd < 0) return;
        // Bytes already in toTerminal can be delivered without a wait, so input is polled for only
        // when it is empty.
        const short events = linkPollEvents(link, wantInput && link.toTerminal.empty());
        if (events) fds.push_back(pollfd{link.fd, events, 0});
    }

    void service(std::span<const pollfd> fds) override {
        linkTick(link);
        for (const pollfd& p : fds) {
            if (p.fd != link.fd) continue;
            if (p.revents & POLLOUT) linkFlush(link);
            if (p.revents & (POLLERR | POLLHUP)) linkDrain(link);
        }
    }

    clock::Ms nextDeadlineMs() override { return handedOver ? clock::kNever : linkDeadlineMs(link); }

    std::string handOver(std::vector<int>& inheritFds) override {
        handedOver = true;
        const std::string setting = linkHandOverValue(link);
        // Buffered input is discarded and so does not turn up after takeBack.
        link.toTerminal.clear();
        // The descriptor is lent, not given away: it stays in link, and the destructor closes it
        // here.
        inheritFds.push_back(link.fd);
        return setting;
    }

    void takeBack() override { handedOver = false; }
};

}  // namespace

std::unique_ptr<LineBackend> openInheritedBackend(const std::string& setting, int, std::string& error) {
    auto backend = std::make_unique<InheritedBackend>();
    if (!linkFromValue(setting, backend->link, error)) return nullptr;
    return backend;
}

}  // namespace pc
