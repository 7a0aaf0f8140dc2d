// A line handed over by a parent process (HALVERIN_COMn=fd:N[,telnet=STATE]):
// the parent's connection, already up. Dropping DTR or closing the port here
// leaves it up for the parent. ",pace=on" paces it at the UART's bit rate.
// However the program ends, what it did not consume goes back to the parent.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "pc/line/line.h"
#include "pc/modem/modem_link.h"

namespace pc {
namespace {

using namespace modem;

struct InheritedBackend;
// Never destroyed: backends may outlive static destruction's order.
std::vector<InheritedBackend*>& live() {
    static auto* backends = new std::vector<InheritedBackend*>;
    return *backends;
}

void giveBackAtExit();

struct InheritedBackend final : LineBackend {
    Link link;
    bool handedOver = false;
    bool paced = false;

    InheritedBackend() {
        static const bool registered = std::atexit(giveBackAtExit) == 0;
        (void)registered;
        live().push_back(this);
    }
    ~InheritedBackend() override {
        std::erase(live(), this);
        giveBack();
        if (link.fd >= 0) close(link.fd);
    }
    void giveBack() {
        linkGiveBack(link);
        if (link.returnFd >= 0) close(link.returnFd);
        link.returnFd = -1;
    }

    bool receiveByte(std::uint8_t& byte) override { return !handedOver && linkReceive(link, byte); }
    std::size_t inputWaiting() override { return handedOver ? 0 : linkWaiting(link); }
    bool canTransmit() override { return handedOver || linkCanSend(link); }
    void transmitByte(std::uint8_t byte) override {
        if (!handedOver) linkSend(link, byte);
    }
    void flush() override {
        if (!handedOver) linkFlush(link);
    }
    bool transmitDrained() override { return handedOver || link.closed || link.toRemote.empty(); }
    bool pacedByUart() override { return paced; }
    bool answersAtOnce() override { return false; }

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

    void addPollFds(std::vector<pollfd>& fds, bool, bool) override {
        if (handedOver || link.closed || link.fd < 0) return;
        const short events = linkPollEvents(link, true);
        if (events) fds.push_back(pollfd{link.fd, events, 0});
    }

    void service(std::span<const pollfd> fds) override {
        linkTick(link);
        for (const pollfd& p : fds) {
            if (p.fd != link.fd) continue;
            if (p.revents & POLLOUT) linkFlush(link);
            if (p.revents & POLLIN) linkFill(link);
            if (p.revents & (POLLERR | POLLHUP)) linkDrain(link);
        }
    }

    clock::Ms nextDeadlineMs() override { return handedOver ? clock::kNever : linkDeadlineMs(link); }

    std::string handOver(std::vector<int>& inheritFds) override {
        handedOver = true;
        // Our own return file is not the grandchild's.
        const int ours = link.returnFd;
        link.returnFd = -1;
        std::string setting = linkHandOverValue(link, inheritFds) + (paced ? ",pace=on" : "");
        grandchildReturnFd = link.returnFd;
        link.returnFd = ours;
        return setting;
    }

    void takeBack() override {
        handedOver = false;
        const int ours = link.returnFd;
        link.returnFd = grandchildReturnFd;
        linkTakeBack(link);
        grandchildReturnFd = -1;
        link.returnFd = ours;
    }

    void unread(std::string_view bytes) override { linkUnread(link, bytes); }

    int grandchildReturnFd = -1;
};

// Registered with the first backend, before the program's own exit handlers
// (which close the port and may put bytes back), so it runs after them.
void giveBackAtExit() {
    for (InheritedBackend* backend : live()) backend->giveBack();
}

}  // namespace

std::unique_ptr<LineBackend> openInheritedBackend(const std::string& setting, int, std::string& error) {
    auto backend = std::make_unique<InheritedBackend>();
    std::string value = setting;
    for (std::size_t at = value.find(",pace="); at != std::string::npos; at = value.find(",pace=")) {
        const std::size_t end = value.find(',', at + 1);
        const std::string item = value.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (item != "pace=on" && item != "pace=off") {
            error = "unknown option " + item + " in " + setting;
            return nullptr;
        }
        backend->paced = item == "pace=on";
        value.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    if (!linkFromValue(value, backend->link, error)) return nullptr;
    return backend;
}

}  // namespace pc
