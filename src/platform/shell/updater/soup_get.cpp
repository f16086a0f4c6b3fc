// HTTPS transport of the updater over libsoup (already loaded by the web engine). libsoup
// refuses certificates that do not chain to a trusted root or do not name the host; no
// handler here ever overrides that.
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

std::string take_error(GError* err) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

}  // namespace

HttpsGet soup_https_get() {
    return [](const std::string& url, const DownloadProgress* progress) -> Result<std::string> {
        if (url.rfind("https://", 0) != 0) return fail(std::string(kNotHttps));
        GPtr<SoupSession> session(soup_session_new_with_options("timeout", 60u, "user-agent", "Tarnik-updater",
                                                                nullptr));
        if (const char* ca = std::getenv("TARNIK_CA_FILE"); ca && *ca) {
            GError* err = nullptr;
            GTlsDatabase* db = g_tls_file_database_new(ca, &err);
            if (!db) return fail(std::string(kFetchFailed) + take_error(err));
            soup_session_set_tls_database(session.get(), db);
            g_object_unref(db);
        }
        GPtr<SoupMessage> msg(soup_message_new("GET", url.c_str()));
        if (!msg) return fail(std::string(kFetchFailed) + "invalid URL");
        GError* err = nullptr;
        GPtr<GInputStream> in(soup_session_send(session.get(), msg.get(), nullptr, &err));
        if (!in) return fail(std::string(kFetchFailed) + take_error(err));
        GUri* final_uri = soup_message_get_uri(msg.get());
        if (!final_uri || g_strcmp0(g_uri_get_scheme(final_uri), "https") != 0) return fail(std::string(kNotHttps));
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
