// The readers of what travels in a frame, on both sides: the Hello a server reads before any
// login, and the values, packets, row changes and errors of requests and replies, through the
// stream and the direct payload reader. The first byte chooses the reader. A malformed payload
// must be refused through the reader's status, never crash, hang or allocate without bound.
#include "FuzzInput.h"

#include "appserver/network/Protocol.h"
#include "appserver/network/Requests.h"

using namespace appserver::network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray payload = fuzz::asBytes(data + 1, size - 1);
    QDataStream stream(payload);
    prepare(stream);
    PayloadReader direct(payload);
    switch (data[0] % 10) {
    case 0:
        parseHello(payload);
        break;
    case 1:
        readValue(stream);
        break;
    case 2:
        readValues(stream);
        break;
    case 3:
        readPacket(stream);
        break;
    case 4:
        readChanges(stream);
        break;
    case 5:
        readError(stream);
        break;
    case 6:
        readValues(direct);
        break;
    case 7:
        readPacket(direct);
        break;
    case 8:
        readChanges(direct);
        break;
    case 9:
        readValue(direct);
        break;
    }
    return 0;
}
