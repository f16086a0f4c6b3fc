// Envelope texts from the network: reading, re-writing and opening must never crash, and a
// text that reads must read back the same after writing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/codec.h"
#include "common/strict_json.h"
#include "crypto/envelope.h"
#include "crypto/identity.h"

namespace {

const tarnik::IdentityKeyPair& recipient() {
    // The seed of the committed corpus envelopes' recipient: 32 bytes of 0x01.
    static const tarnik::IdentityKeyPair keys = [] {
        tarnik::crypto::Key32 seed{};
        seed.fill(1);
        return tarnik::key_pair_from_seed(seed);
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)tarnik::base64_decode(text);
    (void)tarnik::base58_decode(text.substr(0, 200));

    if (auto value = tarnik::strict::parse_value(text)) {
        (void)tarnik::encrypted_message_from_value(*value);
    }

    auto message = tarnik::parse_encrypted_message(text);
    if (!message) return 0;
    const std::string written = tarnik::serialize_encrypted_message(*message);
    auto again = tarnik::parse_encrypted_message(written);
    if (!again || !(*again == *message)) std::abort();
    auto from_value = tarnik::encrypted_message_from_value(tarnik::encrypted_message_to_value(*message));
    if (!from_value || !(*from_value == *message)) std::abort();

    (void)tarnik::verify_encrypted_message(*message);
    (void)tarnik::decrypt_message(recipient(), *message);
    return 0;
}
