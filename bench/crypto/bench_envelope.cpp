// Opening and making a 1 KiB envelope next to the primitives each way is built from.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include "crypto/crypto.h"
#include "crypto/envelope.h"
#include "crypto/identity.h"

namespace tarnik {
namespace {

// Built with parentheses, so this is 1024 bytes of 0x61, not a list of two values. It is the
// message in every benchmark here that seals or signs, which keeps their figures comparable.
const Bytes kPlain(1024, 0x61);

// Members are initialised in the order they are declared, and that order matters: bob_text is made
// from bob, and sealed needs alice, bob_text and kPlain. Alice is the sender throughout and Bob
// the recipient.
struct Fixture {
    IdentityKeyPair alice = generate_key_pair();
    IdentityKeyPair bob = generate_key_pair();
    std::string bob_text = public_key_text(bob);
    EncryptedMessage sealed = *encrypt_message(alice, bob_text, kPlain);
};
// Built on the first call and then shared, so each benchmark works on the same keys and the same
// sealed envelope. Benchmarks run from main, by which time kPlain has been initialised.
Fixture& fx() {
    static Fixture f;
    return f;
}

void BM_EncryptAndSign(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(encrypt_message(fx().alice, fx().bob_text, kPlain));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncryptAndSign);

void BM_VerifyAndDecrypt(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decrypt_message(fx().bob, fx().sealed));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyAndDecrypt);

// The primitives of one encryption: one-time key + agreement, HKDF, seal, sign.
void BM_Primitives_Encrypt(benchmark::State& state) {
    // Mapped once, before the loop, so this figure leaves the mapping out; BM_MapRecipientKey
    // times it alone.
    const crypto::Key32 recipient_x = *crypto::ed25519_public_to_x25519(fx().bob.public_key);
    crypto::Key32 eph{};
    // Drawn once: each round repeats the agreement with the same secret, so drawing random bytes
    // is not part of the measured time.
    crypto::random_bytes(eph);
    crypto::Nonce12 nonce{};
    for (auto _ : state) {
        crypto::Key32 eph_pub{};
        // The third argument asks for the public half of the one-time secret as well. The opening
        // side passes two arguments, as it needs the agreement alone.
        auto shared = crypto::x25519(eph, recipient_x, &eph_pub);
        crypto::Key32 key{};
        (void)crypto::hkdf_sha256(ByteView(fx().alice.public_key), *shared, as_bytes(kEnvelopeLabel), key);
        auto ct = crypto::chacha20poly1305_seal(key, nonce, {}, kPlain);
        // Signs the ciphertext alone, without the one-time public key and nonce that
        // BM_Primitives_Decrypt puts in front of it.
        benchmark::DoNotOptimize(crypto::ed25519_sign(fx().alice.seed, fx().alice.public_key, *ct));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Primitives_Encrypt);

// The primitives of one opening: verify, agreement, HKDF, open.
void BM_Primitives_Decrypt(benchmark::State& state) {
    // The text fields of the envelope are decoded before the loop, so base58 and base64 work stays
    // out of the figure.
    const auto eph = *base58_decode(fx().sealed.ephemeral_pk);
    crypto::Key32 eph_pub{};
    std::copy(eph.begin(), eph.end(), eph_pub.begin());
    const Bytes nonce = *base64_decode(fx().sealed.nonce);
    const Bytes ct = *base64_decode(fx().sealed.ciphertext);
    const Bytes sig_bytes = *base64_decode(fx().sealed.signature);
    crypto::Signature64 sig{};
    // std::copy does not check the room in its target: the decoded signature must fit in
    // Signature64, just as the decoded key above must fit in Key32.
    std::copy(sig_bytes.begin(), sig_bytes.end(), sig.begin());
    // The signature is checked over raw bytes in this order: one-time public key, nonce,
    // ciphertext. Another order would give a different message, and the loop would time a failing
    // check.
    Bytes signed_msg(eph_pub.begin(), eph_pub.end());
    signed_msg.insert(signed_msg.end(), nonce.begin(), nonce.end());
    signed_msg.insert(signed_msg.end(), ct.begin(), ct.end());
    const crypto::Key32 own = x25519_secret(fx().bob);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto::ed25519_verify_signature(fx().alice.public_key, signed_msg, sig));
        // Bob's secret with the one-time public key gives the same shared value the sender got
        // from the opposite halves. With the same sender key and label in the HKDF call, the
        // envelope's key comes out again.
        auto shared = crypto::x25519(own, eph_pub);
        crypto::Key32 key{};
        (void)crypto::hkdf_sha256(ByteView(fx().alice.public_key), *shared, as_bytes(kEnvelopeLabel), key);
        benchmark::DoNotOptimize(crypto::chacha20poly1305_open(key, nonce, {}, ct));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Primitives_Decrypt);

// The curve operations alone, on key objects built beforehand (as `openssl speed` times
// them): the floor an envelope can approach. Encrypting: a one-time X25519 key pair, one
// agreement and one Ed25519 signature. Opening: one Ed25519 verification and one agreement.
struct RawKeys {
    // The struct owns these key objects for the life of the process; the benchmarks borrow them
    // and must not free them.
    EVP_PKEY* sign_key = nullptr;
    EVP_PKEY* verify_key = nullptr;
    EVP_PKEY* own_x = nullptr;
    EVP_PKEY* peer_x = nullptr;
    RawKeys() {
        sign_key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, fx().alice.seed.data(), 32);
        verify_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, fx().alice.public_key.data(), 32);
        const crypto::Key32 own = x25519_secret(fx().bob);
        own_x = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own.data(), own.size());
        // Bob's own public key, so own_x and peer_x belong to one identity. The derived bytes are
        // thrown away and only the cost of the agreement counts.
        const crypto::Key32 peer = *crypto::ed25519_public_to_x25519(fx().bob.public_key);
        peer_x = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size());
    }
};
RawKeys& raw() {
    static RawKeys k;
    return k;
}

// Borrows both keys and frees only the context it makes.
void raw_derive(EVP_PKEY* own, EVP_PKEY* peer) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
    std::uint8_t shared[32];
    // Holds the buffer's size on entry to EVP_PKEY_derive and the number of bytes written
    // afterwards; an X25519 secret fills all 32.
    std::size_t len = sizeof shared;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EVP_PKEY_derive(ctx, shared, &len);
    benchmark::DoNotOptimize(shared);
    EVP_PKEY_CTX_free(ctx);
}

void BM_RawCurveSum_Encrypt(benchmark::State& state) {
    std::uint8_t sig[64];
    for (auto _ : state) {
        crypto::Key32 eph{};
        crypto::random_bytes(eph);
        // For X25519, OpenSSL computes the public half while building the key object, so this call
        // is the key pair generation that belongs to each encryption.
        EVP_PKEY* eph_key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, eph.data(), eph.size());
        raw_derive(eph_key, raw().peer_x);
        EVP_PKEY_free(eph_key);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Set again in each round because EVP_DigestSign reads it as the room in sig and
        // overwrites it with the length written.
        std::size_t len = sizeof sig;
        // No digest is named because Ed25519 hashes internally. It also takes the message in one
        // call, so there is no separate update step.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, raw().sign_key);
        EVP_DigestSign(ctx, sig, &len, kPlain.data(), kPlain.size());
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawCurveSum_Encrypt);

void BM_RawCurveSum_Decrypt(benchmark::State& state) {
    // Made once over kPlain, so that the loop times a check that succeeds.
    const auto sig = crypto::ed25519_sign(fx().alice.seed, fx().alice.public_key, kPlain);
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, raw().verify_key);
        benchmark::DoNotOptimize(EVP_DigestVerify(ctx, sig.data(), sig.size(), kPlain.data(), kPlain.size()));
        EVP_MD_CTX_free(ctx);
        raw_derive(raw().own_x, raw().peer_x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawCurveSum_Decrypt);

// Single primitives, for reference.
void BM_Ed25519Sign(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519_sign(fx().alice.seed, fx().alice.public_key, kPlain));
}
BENCHMARK(BM_Ed25519Sign);

void BM_X25519Agreement(benchmark::State& state) {
    const crypto::Key32 own = x25519_secret(fx().bob);
    const crypto::Key32 peer = *crypto::ed25519_public_to_x25519(fx().alice.public_key);
    for (auto _ : state) benchmark::DoNotOptimize(crypto::x25519(own, peer));
}
BENCHMARK(BM_X25519Agreement);

// The parts that are ours, for reference.
void BM_MapRecipientKey(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519_public_to_x25519(fx().bob.public_key));
}
BENCHMARK(BM_MapRecipientKey);

void BM_CheckSenderPoint(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519_check_point(fx().alice.public_key));
}
BENCHMARK(BM_CheckSenderPoint);

void BM_ParseAndSerialize(benchmark::State& state) {
    // The text is made before the loop; each round then parses it and writes it out again, so the
    // figure covers both directions.
    const std::string text = serialize_encrypted_message(fx().sealed);
    for (auto _ : state) benchmark::DoNotOptimize(serialize_encrypted_message(*parse_encrypted_message(text)));
}
BENCHMARK(BM_ParseAndSerialize);

}  // namespace
}  // namespace tarnik

BENCHMARK_MAIN();
