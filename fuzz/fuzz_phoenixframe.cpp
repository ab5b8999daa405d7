// Fuzzes the decoding of realtime frames from clients: text frames in both serializers and
// binary broadcast pushes.
#include "realtime/phoenixframe.h"

#include <cstdint>
#include <cstdlib>

using namespace tolvan::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const bool v2 : {false, true}) {
        const ClientFrame decoded = decodeTextFrame(frame, v2);
        if (decoded.valid && (decoded.topic.isEmpty() || decoded.event.isEmpty()))
            abort();
    }
    const ClientFrame push = decodeBinaryPush(frame);
    if (push.joinRef.size() + push.ref.size() + push.topic.size() > qsizetype(size))
        abort(); // texts longer than the frame that carried them
    return 0;
}
