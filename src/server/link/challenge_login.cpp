/*
 * Logs in with the identity key in two POSTs: the first sends the public key and brings back a
 * challenge in hex, the second returns that text with a signature over its decoded bytes. Each
 * step needs the result of the one before, and the first failure ends the coroutine with that
 * step's error, so the login is stored only after both replies have been accepted. The session
 * number is fixed before the first request, since the session may end during either wait.
 */
#include "server/link/challenge_login.h"

#include "crypto/crypto.h"
#include "crypto/identity.h"

namespace tarnik {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

nlohmann::json challenge_request_body(const std::string& public_key) {
    return nlohmann::json{{"public_key", public_key}};
}

std::string signature_hex(const IdentityKeyPair& keys, const Bytes& message) {
    return hex_encode(sign_as(keys, message));
}

}  // namespace

// The whole text is checked before any output is built, length first: "abz" reports the odd
// length, not the z at position 2.
Result<Bytes> decode_challenge_hex(std::string_view text) {
    if (text.size() % 2 != 0) return fail(std::string(kInvalidChallengeOdd));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hex_digit(text[i]) < 0) {
            return fail(fill_text(kInvalidChallengeChar, {char_literal(text[i]), std::to_string(i)}));
        }
    }
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The high digit comes first: "a7" gives 10 << 4 | 7 = 167. The loop above has already
        // ruled out -1.
        out[i] = static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
    }
    return out;
}

asio::awaitable<Result<std::string>> challenge_login(std::shared_ptr<ServerClient> client, IdentityKeyPair keys,
                                                     std::uint64_t session) {
    const std::string public_key = public_key_text(keys);

    // Bodies are built outside the awaited expressions: GCC 12 miscompiles an initializer
    // list's array inside a co_await.
    nlohmann::json challenge_body = challenge_request_body(public_key);
    auto challenge_reply =
        co_await client->request("POST", std::string(kChallengePath), std::move(challenge_body), std::nullopt);
    TARNIK_CO_TRY_ASSIGN(auto challenge_json, status_style_result(challenge_reply, kChallengeTexts, true));
    TARNIK_CO_TRY_ASSIGN(auto challenge, string_member(challenge_json, "challenge", kNoChallenge));

    TARNIK_CO_TRY_ASSIGN(auto bytes, decode_challenge_hex(challenge));
    // Counted in decoded bytes, so 118 hex digits pass and 120 are refused before signature_hex
    // runs.
    if (bytes.size() > kMaxChallengeBytes) co_return fail(std::string(kChallengeTooLong));
    nlohmann::json verify_body{{"challenge", challenge}, {"public_key", public_key},
                               {"signature", signature_hex(keys, bytes)}};
    auto verify_reply =
        co_await client->request("POST", std::string(kVerifyPath), std::move(verify_body), std::nullopt);
    TARNIK_CO_TRY_ASSIGN(auto verify_json, status_style_result(verify_reply, kVerifyTexts, true));
    TARNIK_CO_TRY_ASSIGN(auto token, string_member(verify_json, "token", kNoToken));

    TARNIK_CO_TRY(store_login(*client, session, token, public_key, keys));
    co_return token;
}

asio::awaitable<Result<std::string>> challenge_login(std::shared_ptr<ServerClient> client, IdentityKeyPair keys) {
    // Read before the client is moved into the call below.
    const std::uint64_t session = current_session(*client);
    co_return co_await challenge_login(std::move(client), std::move(keys), session);
}

}  // namespace tarnik
