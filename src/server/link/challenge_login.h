#pragma once
// The login with the identity key alone: the server sends a random challenge, the client
// signs it with its Ed25519 key and gets a session token back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/codec.h"
#include "common/result.h"
#include "crypto/identity_types.h"
#include "server/transport/server_client.h"

namespace tarnik {

inline constexpr std::string_view kChallengePath = "/api/v1/auth/challenge";
inline constexpr std::string_view kVerifyPath = "/api/v1/auth/verify";
inline constexpr std::string_view kInvalidChallengeOdd = "Invalid challenge hex: Odd number of digits";
inline constexpr std::string_view kInvalidChallengeChar = "Invalid challenge hex: Invalid character {} at position {}";
// The login key also signs envelopes, over ephemeral key || nonce || ciphertext (at least
// 32 + 12 + 16 bytes). A challenge that long could be such bytes chosen by the server, and
// its signature would forge a message in the user's name: it is never signed.
inline constexpr std::size_t kMaxChallengeBytes = 59;
inline constexpr std::string_view kChallengeTooLong = "Challenge refused: longer than a login challenge may be";

// Hexadecimal, two digits per byte, either letter case; the empty text is zero bytes.
Result<Bytes> decode_challenge_hex(std::string_view text);

// Both requests go without an Authorization header. On success the token, the public key and
// a copy of the key pair are stored in the client, unless `session` has ended meanwhile
// (kSessionEnded). A failure leaves the client as it was.
asio::awaitable<Result<std::string>> challenge_login(std::shared_ptr<ServerClient> client, IdentityKeyPair keys,
                                                     std::uint64_t session);
// The same within the session current at the call.
asio::awaitable<Result<std::string>> challenge_login(std::shared_ptr<ServerClient> client, IdentityKeyPair keys);

}  // namespace tarnik
