// libFuzzer target for the agent wire decoders: whatever a local client sends
// must decode or fail cleanly, and what decodes must survive a round trip.
#include "agent/wire/AgentProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

template <typename Record, typename Decode, typename Encode>
void roundTrip(std::string_view text, Decode decode, Encode encode) {
    Record first;
    try {
        first = decode(text);
    } catch (const klipta::AgentWireError&) {
        return;
    }
    const std::string encoded = encode(first);
    if (encoded.find('\n') != std::string::npos) {
        std::abort();  // would break the one-line framing
    }
    if (!(decode(encoded) == first)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<klipta::AgentRequest>(text, klipta::decodeAgentRequest, klipta::encodeAgentRequest);
    roundTrip<klipta::AgentResponse>(text, klipta::decodeAgentResponse,
                                     klipta::encodeAgentResponse);
    return 0;
}
