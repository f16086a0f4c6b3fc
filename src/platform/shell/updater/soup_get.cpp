// HTTPS transport of the updater over libsoup (already loaded by the web engine). Trust is set
// up here rather than left to the library's defaults: the session gets its trust database
// from us (the system's roots, or the extra CA file alone when TARNIK_CA_FILE names one), a
// certificate the handshake found wanting is refused by our own handler, and before a byte of
// the body is read the server's certificate is verified again against that database and the
// host of the URL actually reached.
#include <libsoup/soup.h>

#include <cstdlib>
#include <memory>

#include "platform/shell/updater/updater.h"

namespace tarnik::updater {

namespace {

constexpr std::string_view kFetchFailed = "Update request failed: ";
constexpr std::string_view kTooLarge = "Update download is too large";
constexpr std::uint64_t kMaxBody = 512ull * 1024 * 1024;

template <class T>
struct GFree {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GFree<T>>;

// Called by libsoup for a certificate that did not verify; the answer is always no.
gboolean refuse_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags, gpointer) { return FALSE; }

std::string take_error(GError* err) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

// The server's certificate chain against our trust database, for the host and port reached.
Status verify_peer(SoupMessage* msg, GTlsDatabase* trust, GUri* uri) {
    const std::string refused = std::string(kFetchFailed) + "the server's certificate is not trusted";
    GTlsCertificate* peer = soup_message_get_tls_peer_certificate(msg);
    if (!peer || soup_message_get_tls_peer_certificate_errors(msg) != 0) return fail(refused);
    const char* host = g_uri_get_host(uri);
    if (!host || !*host) return fail(refused);
    const int port = g_uri_get_port(uri);
    GPtr<GSocketConnectable> identity(g_network_address_new(host, static_cast<guint16>(port > 0 ? port : 443)));
    GError* err = nullptr;
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(trust, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
                                    G_TLS_DATABASE_VERIFY_NONE, nullptr, &err);
    if (err) return fail(refused + ": " + take_error(err));
    if (flags != 0) return fail(refused);
    return {};
}

}  // namespace

HttpsGet soup_https_get() {
    return [](const std::string& url, const DownloadProgress* progress) -> Result<std::string> {
        if (url.rfind("https://", 0) != 0) return fail(std::string(kNotHttps));
        GPtr<SoupSession> session(soup_session_new_with_options("timeout", 60u, "user-agent", "Tarnik-updater",
                                                                nullptr));
        GPtr<GTlsDatabase> trust;
        if (const char* ca = std::getenv("TARNIK_CA_FILE"); ca && *ca) {
            GError* err = nullptr;
            trust.reset(g_tls_file_database_new(ca, &err));
            if (!trust) return fail(std::string(kFetchFailed) + take_error(err));
        } else {
            trust.reset(g_tls_backend_get_default_database(g_tls_backend_get_default()));
            if (!trust) return fail(std::string(kFetchFailed) + "no trusted certificates");
        }
        soup_session_set_tls_database(session.get(), trust.get());
        GPtr<SoupMessage> msg(soup_message_new("GET", url.c_str()));
        if (!msg) return fail(std::string(kFetchFailed) + "invalid URL");
        g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(refuse_certificate), nullptr);
        GError* err = nullptr;
        GPtr<GInputStream> in(soup_session_send(session.get(), msg.get(), nullptr, &err));
        if (!in) return fail(std::string(kFetchFailed) + take_error(err));
        GUri* final_uri = soup_message_get_uri(msg.get());
        if (!final_uri || g_strcmp0(g_uri_get_scheme(final_uri), "https") != 0) return fail(std::string(kNotHttps));
        TARNIK_TRY(verify_peer(msg.get(), trust.get(), final_uri));
        auto status = soup_message_get_status(msg.get());
        if (status != SOUP_STATUS_OK) return fail(std::string(kFetchFailed) + "status " + std::to_string(status));

        std::optional<std::uint64_t> total;
        auto* headers = soup_message_get_response_headers(msg.get());
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            total = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        }
        if (progress && progress->started) progress->started(total);
        std::string body;
        char buf[64 * 1024];
        for (;;) {
            gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, &err);
            if (n < 0) return fail(std::string(kFetchFailed) + take_error(err));
            if (n == 0) break;
            if (body.size() + static_cast<std::size_t>(n) > kMaxBody) return fail(std::string(kTooLarge));
            body.append(buf, static_cast<std::size_t>(n));
            if (progress && progress->chunk) progress->chunk(static_cast<std::uint64_t>(n));
        }
        g_input_stream_close(in.get(), nullptr, nullptr);
        if (progress && progress->finished) progress->finished();
        return body;
    };
}

}  // namespace tarnik::updater
