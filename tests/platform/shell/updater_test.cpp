#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_server.h"

#include "platform/shell/updater/release_signature.h"
#include "platform/shell/updater/updater.h"

namespace tarnik::updater {
namespace {

// A signing key made for the test, and minisign-format files made with it.
struct TestSigner {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string key_id = std::string(8, '\0');

    TestSigner() {
        EVP_PKEY* k = nullptr;
        auto* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &k);
        EVP_PKEY_CTX_free(ctx);
        key.reset(k);
        RAND_bytes(reinterpret_cast<unsigned char*>(key_id.data()), 8);
    }

    std::string sign(std::string_view message) const {
        std::string sig(64, '\0');
        std::size_t len = 64;
        auto* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }

    std::string public_key_setting() const {
        std::string raw(32, '\0');
        std::size_t len = 32;
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
        std::string file = "untrusted comment: minisign public key: 0123456789ABCDEF\n" +
                           base64_encode("Ed" + key_id + raw) + "\n";
        return base64_encode(file);
    }

    struct Options {
        bool prehashed = true;
        std::string key_id_override;
        std::string trusted_comment = "timestamp:1700000000\tfile:tarnik\tversion:2.25.0";
        std::string signed_comment;  // what the global signature covers, when it differs
        bool corrupt_global = false;
    };

    std::string signature_setting(std::string_view data, const Options& o) const {
        std::string message(data);
        if (o.prehashed) {
            unsigned char h[64];
            unsigned int n = 0;
            EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
            message.assign(reinterpret_cast<char*>(h), n);
        }
        std::string sig = sign(message);
        std::string kid = o.key_id_override.empty() ? key_id : o.key_id_override;
        std::string global = sign(sig + (o.signed_comment.empty() ? o.trusted_comment : o.signed_comment));
        if (o.corrupt_global) global[0] = static_cast<char>(global[0] ^ 1);
        std::string file = "untrusted comment: signature from tarnik release key\n" +
                           base64_encode(std::string(o.prehashed ? "ED" : "Ed") + kid + sig) + "\ntrusted comment: " +
                           o.trusted_comment + "\n" + base64_encode(global) + "\n";
        return base64_encode(file);
    }
};

TEST(ReleaseSignature, BuiltInPublicKeyHasTheSettingsForm) {
    auto key = parse_public_key(kUpdatePublicKey);
    ASSERT_TRUE(key) << key.error();
    auto file = base64_decode(kUpdatePublicKey);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 114u);
    EXPECT_EQ(file->find('\n'), 56u);
    EXPECT_EQ(file->rfind("untrusted comment:", 0), 0u);
}

TEST(ReleaseSignature, VerifierTable) {
    TestSigner signer, other;
    auto key = parse_public_key(signer.public_key_setting());
    ASSERT_TRUE(key) << key.error();
    const std::string data = "release bytes \x01\x02\x03 of version 2.25.0";
    std::string tampered = data;
    tampered[5] = static_cast<char>(tampered[5] ^ 0x20);

    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        const char* offered;
        std::string_view error;  // empty: accepted
    };
    TestSigner::Options hashed, legacy, wrong_id, bad_global, forged_comment, old_version, no_version;
    legacy.prehashed = false;
    wrong_id.key_id_override = std::string(8, 'x');
    bad_global.corrupt_global = true;
    forged_comment.trusted_comment = "timestamp:1700000000\tversion:9.0.0";
    forged_comment.signed_comment = "timestamp:1700000000\tversion:2.25.0";
    old_version.trusted_comment = "timestamp:1600000000\tfile:tarnik\tversion:2.20.0";
    no_version.trusted_comment = "timestamp:1700000000\tfile:tarnik";
    const Case cases[] = {
        {"prehashed signature", data, signer.signature_setting(data, hashed), "2.25.0", ""},
        {"legacy signature", data, signer.signature_setting(data, legacy), "2.25.0", ""},
        {"tampered byte", tampered, signer.signature_setting(data, hashed), "2.25.0", kSignatureMismatch},
        {"tampered byte, legacy", tampered, signer.signature_setting(data, legacy), "2.25.0", kSignatureMismatch},
        {"truncated download", data.substr(1), signer.signature_setting(data, hashed), "2.25.0", kSignatureMismatch},
        {"wrong key id", data, signer.signature_setting(data, wrong_id), "2.25.0", kWrongKey},
        {"other key, same id", data, [&] { other.key_id = signer.key_id; return other.signature_setting(data, hashed); }(),
         "2.25.0", kSignatureMismatch},
        {"bad global signature", data, signer.signature_setting(data, bad_global), "2.25.0", kTrustedCommentMismatch},
        {"edited trusted comment", data, signer.signature_setting(data, forged_comment), "9.0.0",
         kTrustedCommentMismatch},
        {"old release offered as new", data, signer.signature_setting(data, old_version), "2.25.0", kVersionNotSigned},
        {"no version in comment", data, signer.signature_setting(data, no_version), "2.25.0", kVersionNotSigned},
        {"not base64", data, "%%%%", "2.25.0", kBadSignature},
        {"empty", data, "", "2.25.0", kBadSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_release(c.data, c.signature, *key, c.offered);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ReleaseSignature, PublicKeyFormTable) {
    TestSigner signer;
    for (const std::string& bad : {std::string(""), std::string("abc"), base64_encode("no comment line\nxx\n"),
                                  base64_encode("untrusted comment: k\n" + base64_encode("Ex" + std::string(40, 'a')) + "\n"),
                                  base64_encode("untrusted comment: k\n" + base64_encode("Ed" + std::string(39, 'a')) + "\n")}) {
        auto r = parse_public_key(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kBadPublicKey);
    }
    EXPECT_TRUE(parse_public_key(signer.public_key_setting()));
}

// The plug-in end to end over a scripted transport.
struct UpdaterFixture : ::testing::Test {
    TestSigner signer;
    std::string release = std::string(200000, 'R') + "new program";
    std::map<std::string, Result<std::string>> responses;
    std::vector<std::string> requested;
    std::vector<std::string> installed;
    std::vector<std::string> progress_log;

    UpdaterSettings settings() {
        UpdaterSettings s;
        s.endpoints = {"https://updates.test/latest.json"};
        s.pubkey = signer.public_key_setting();
        return s;
    }

    std::string manifest(const std::string& version, const std::string& signature,
                         const std::string& url = "https://updates.test/tarnik-2.25.0") {
        nlohmann::json m = {{"version", version},
                            {"notes", "notes"},
                            {"pub_date", "2024-01-01T00:00:00Z"},
                            {"platforms", {{current_platform(), {{"signature", signature}, {"url", url}}}}}};
        return m.dump();
    }

    std::unique_ptr<Updater> make() {
        auto get = [this](const std::string& url, const DownloadProgress* p) -> Result<std::string> {
            requested.push_back(url);
            auto it = responses.find(url);
            if (it == responses.end()) return fail("status 404");
            if (p && it->second) {
                p->started(it->second->size());
                p->chunk(it->second->size());
                p->finished();
                progress_log.push_back("downloaded");
            }
            return it->second;
        };
        auto install = [this](const std::string& bytes) -> Status {
            installed.push_back(bytes);
            return {};
        };
        return std::make_unique<Updater>(settings(), *parse_semver("2.24.0"), current_platform(), get, install);
    }

    DownloadProgress progress() {
        DownloadProgress p;
        p.started = [this](std::optional<std::uint64_t> t) { progress_log.push_back("started " + std::to_string(t.value_or(0))); };
        p.chunk = [this](std::uint64_t n) { progress_log.push_back("chunk " + std::to_string(n)); };
        p.finished = [this] { progress_log.push_back("finished"); };
        return p;
    }
};

TEST_F(UpdaterFixture, NewerSignedReleaseIsDownloadedVerifiedAndInstalled) {
    TestSigner::Options o;
    responses["https://updates.test/latest.json"] = manifest("2.25.0", signer.signature_setting(release, o));
    responses["https://updates.test/tarnik-2.25.0"] = release;
    auto up = make();
    auto found = up->check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "2.25.0");
    EXPECT_EQ((*found)->current_version, "2.24.0");
    auto ok = up->download_and_install(progress());
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], release);
    EXPECT_EQ(progress_log.front(), "started " + std::to_string(release.size()));
    // Installing twice needs a second verified download.
    EXPECT_EQ(up->install().error(), kNothingDownloaded);
}

TEST_F(UpdaterFixture, RefusalsInstallNothing) {
    TestSigner::Options o, old_signed;
    old_signed.trusted_comment = "timestamp:1\tversion:2.23.0";
    struct Case {
        const char* name;
        std::string manifest;
        std::string body;
        bool found;
        std::string_view error;
    } cases[] = {
        {"same version", manifest("2.24.0", signer.signature_setting(release, o)), release, false, ""},
        {"older version", manifest("2.23.0", signer.signature_setting(release, o)), release, false, ""},
        {"tampered download", manifest("2.25.0", signer.signature_setting(release, o)), release + "!", true,
         kSignatureMismatch},
        {"old signed release relabelled", manifest("2.25.0", signer.signature_setting(release, old_signed)), release,
         true, kVersionNotSigned},
        {"plain http download", manifest("2.25.0", signer.signature_setting(release, o), "http://updates.test/x"),
         release, true, kNotHttps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        responses.clear();
        installed.clear();
        responses["https://updates.test/latest.json"] = c.manifest;
        responses["https://updates.test/tarnik-2.25.0"] = c.body;
        responses["http://updates.test/x"] = c.body;
        auto up = make();
        auto found = up->check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->has_value(), c.found);
        auto r = up->download_and_install(progress());
        EXPECT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_TRUE(installed.empty());
    }
}

TEST_F(UpdaterFixture, ManifestErrors) {
    struct Case {
        const char* name;
        std::string body;
        std::string_view error;
    } cases[] = {
        {"not json", "<html>", kBadManifest},
        {"no version", R"({"platforms":{}})", kBadManifest},
        {"bad version", R"({"version":"latest","platforms":{}})", kBadManifest},
        {"no platforms", R"({"version":"2.25.0"})", kBadManifest},
        {"other platform only", R"({"version":"2.25.0","platforms":{"windows-x86_64":{"signature":"a","url":"https://x/y"}}})",
         kNoPlatform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        responses["https://updates.test/latest.json"] = c.body;
        auto r = make()->check();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(UpdaterTransport, RefusesPlainHttpBeforeAnyRequest) {
    auto get = soup_https_get();
    auto r = get("http://127.0.0.1:1/latest.json", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotHttps);
}

// The transport's own trust set-up against a loopback HTTPS server: its CA unknown, its
// certificate naming another host, and both right.
TEST(UpdaterTransport, OnlyATrustedCertificateForTheHostIsAccepted) {
    struct Case {
        const char* name;
        const char* certificate_names;
        bool trust_ca;
        bool accepted;
    };
    const Case cases[] = {
        {"unknown CA", "IP:127.0.0.1,DNS:localhost", false, false},
        {"another host", "DNS:updates.elsewhere.example", true, false},
        {"trusted and named", "IP:127.0.0.1,DNS:localhost", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeServer::Options options;
        options.certificate_names = c.certificate_names;
        fake::FakeServer server(options);
        server.script("GET", "/latest.json", fake::Reply{200, R"({"version":"9.9.9"})"});
        if (c.trust_ca) {
            ::setenv("TARNIK_CA_FILE", server.ca_file().c_str(), 1);
        } else {
            ::unsetenv("TARNIK_CA_FILE");
        }
        auto r = soup_https_get()(server.rest_url() + "/latest.json", nullptr);
        ::unsetenv("TARNIK_CA_FILE");
        if (c.accepted) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, R"({"version":"9.9.9"})");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().rfind("Update request failed: ", 0), 0u) << r.error();
            // Refused in the handshake: the request itself never reached the server.
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

}  // namespace
}  // namespace tarnik::updater
