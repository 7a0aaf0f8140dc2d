#include "xhal/link.h"

#include "xhal/screen.h"
#include "xhal/transfer_port.h"

namespace xhal {

Link portLink() {
    Link link;
    link.carrierPresent = carrierPresent;
    link.sendByte = sendByte;
    link.receiveBufferEmpty = receiveBufferEmpty;
    link.receiveByte = receiveByte;
    link.receiveWithTimeout = [](int seconds) { return receiveWithTimeout(seconds); };
    link.waitForByteUntil = waitForByteUntil;
    link.waitTransmitDrained = waitTransmitDrained;
    link.escapePressed = escapePressed;
    return link;
}

}  // namespace xhal
