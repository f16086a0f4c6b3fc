#include "preview/link_preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/local_http_server.h"
#include "preview/page_meta.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets the same environment.
extern char** environ;

namespace tarnik::preview {
namespace {

using testing::LocalHttpServer;

// run() returns once the coroutine has finished and no work is left, so get() does not block
// afterwards. An exception thrown in the coroutine is rethrown by get() and fails the test.
Result<nlohmann::json> run_preview(const std::string& url, FetchOptions options) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, fetch_link_preview(url, std::move(options)), boost::asio::use_future);
    io.run();
    return done.get();
}

// Admits the test server's address only; everything else still goes through the product's
// policy, so a redirect elsewhere on the loopback is refused.
FetchOptions loopback_server_options() {
    FetchOptions o = product_fetch_options();
    // Starts without an extra CA, so that the TLS test can show an unknown issuer being refused
    // before it names one.
    o.extra_ca_file.clear();
    o.timeout = std::chrono::milliseconds(3000);
    o.admit = [](const boost::asio::ip::address& a) {
        return a == boost::asio::ip::make_address("127.0.0.1") || is_public_address(a);
    };
    return o;
}

// One page to serve and the outcome it must give. The letters URL in the expected JSON stand for
// the requested link, since the server's port is known only at run time.
struct Fixture {
    const char* name;
    int status;
    std::string content_type;
    std::string body;
    // Expected JSON text, or the error text when it starts with "!".
    std::string expected;
};

TEST(LinkPreview, PagesServedLocally) {
    // Pushes the tags of one fixture past the product's body cap, so a page with a title and a
    // description still yields no preview data.
    const std::string far(140000, ' ');
    const Fixture fixtures[] = {
        {"og title", 200, "text/html", R"(<meta property="og:title" content="Hello">)",
         R"({"description":null,"image":null,"site_name":null,"title":"Hello","url":"URL"})"},
        {"capitals", 200, "text/html; charset=utf-8", R"(<META PROPERTY="OG:TITLE" CONTENT="Hello">)",
         R"({"description":null,"image":null,"site_name":null,"title":"Hello","url":"URL"})"},
        {"title element", 200, "text/html", "<html><head><title>  Example  </title></head></html>",
         R"({"description":null,"image":null,"site_name":null,"title":"Example","url":"URL"})"},
        {"description only", 200, "text/html", R"(<meta name="description" content="Just this">)",
         R"({"description":"Just this","image":null,"site_name":null,"title":null,"url":"URL"})"},
        {"all fields", 200, "text/html",
         R"(<meta property="og:title" content="T"><meta property="og:description" content="D">)"
         R"(<meta property="og:image" content="/img.png"><meta property="og:site_name" content="S">)",
         R"({"description":"D","image":"/img.png","site_name":"S","title":"T","url":"URL"})"},
        {"json", 200, "application/json", "<title>HTML inside</title>", "!not html"},
        {"no content type", 200, "", "<title>x</title>", "!not html"},
        {"upper-case type", 200, "TEXT/HTML", "<title>x</title>", "!not html"},
        {"cp1251", 200, "text/html; charset=windows-1251", "<title>\xCF\xF0\xE8\xE2\xE5\xF2</title>",
         R"({"description":null,"image":null,"site_name":null,"title":"Привет","url":"URL"})"},
        {"beyond the limit", 200, "text/html", far + R"(<title>late</title><meta name="description" content="d">)",
         "!no preview data"},
        {"not found page", 404, "text/html", "<title>Not here</title>",
         R"({"description":null,"image":null,"site_name":null,"title":"Not here","url":"URL"})"},
        {"nothing", 200, "text/html", "<p>plain</p>", "!no preview data"},
    };
    LocalHttpServer server;
    for (const auto& f : fixtures) {
        // The distance from the start of the array is the index, so the third fixture is served at
        // /f2. This needs f to be a reference into the array; a copy would have an unrelated
        // address.
        const std::string path = "/f" + std::to_string(&f - fixtures);
        server.on(path, {LocalHttpServer::response(f.status, f.content_type, f.body)});
        // The query has to reach the server and the fragment must not, yet the url in the result
        // keeps both.
        const std::string url = server.url(path) + "?q=1#frag";
        auto got = run_preview(url, loopback_server_options());
        if (f.expected[0] == '!') {
            // The streamed message is evaluated only when the assertion fails, which is when got
            // holds a value that can be dumped.
            ASSERT_FALSE(got) << f.name << ": " << got->dump();
            EXPECT_EQ(got.error(), f.expected.substr(1)) << f.name;
        } else {
            ASSERT_TRUE(got) << f.name << ": " << got.error();
            std::string expected = f.expected;
            // Only the first match is replaced, which is enough because capital URL occurs once in
            // each expected JSON.
            expected.replace(expected.find("URL"), 3, url);
            EXPECT_EQ(got->dump(), expected) << f.name;
        }
    }
    // The only header of our own besides Host is the user agent; the fragment stays local.
    auto first = server.requests().front();
    // rfind with position 0 can match at the start only, so this is a prefix test. The request is
    // the first fixture's, hence /f0.
    EXPECT_EQ(first.rfind("GET /f0?q=1 HTTP/1.1\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("User-Agent: Mozilla/5.0 (compatible; Tarnik/1.0)"), std::string::npos);
    EXPECT_EQ(first.find("Cookie"), std::string::npos);
    EXPECT_EQ(first.find("Authorization"), std::string::npos);
}

// A page far larger than the cap: the preview is read from the first bytes, and the reader
// stops there instead of downloading the rest.
TEST(LinkPreview, BodyReadStopsAtTheByteCap) {
    // 64 MiB, or 67108864 bytes. The bound of a quarter used below is 16 MiB, which leaves ample
    // room for data already in socket buffers.
    const std::size_t huge = 64u << 20;
    std::string body = "<title>Big</title>";
    // Blanks are added after the title, so the title sits in the first 18 bytes and survives even
    // the cap of 1000 used further down.
    body.resize(huge, ' ');
    LocalHttpServer server;
    server.on("/big", {LocalHttpServer::response(200, "text/html", body)});
    auto got = run_preview(server.url("/big"), loopback_server_options());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["title"], "Big");
    // The server's sender ends once the reader has closed the connection.
    for (int i = 0; i < 1000 && server.answered() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after 1000 rounds of 10 ms, about ten seconds. last_sent() is worth
    // reading only once the sender has finished, so this must hold first.
    ASSERT_EQ(server.answered(), 1);
    // What the socket buffers took besides the cap, never the whole page.
    EXPECT_LT(server.last_sent(), huge / 4);

    // The fetch itself hands over exactly the cap.
    boost::asio::io_context io;
    FetchOptions options = loopback_server_options();
    options.max_body = 1000;
    auto done = boost::asio::co_spawn(io, fetch_page(server.url("/big"), options, nullptr), boost::asio::use_future);
    io.run();
    auto page = done.get();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->body.size(), 1000u);
    EXPECT_EQ(page->body.substr(0, 18), "<title>Big</title>");
}

TEST(LinkPreview, FollowsRedirectsButChecksEveryHop) {
    LocalHttpServer server;
    const std::string port = std::to_string(server.port());
    server.on("/final", {LocalHttpServer::response(200, "text/html", "<title>Arrived</title>")});
    server.on("/hop", {LocalHttpServer::response(302, "text/html", "", "Location: /final\r\n")});
    server.on("/to-loopback",
              {LocalHttpServer::response(301, "text/html", "", "Location: http://127.0.0.2:" + port + "/final\r\n")});
    server.on("/to-private",
              {LocalHttpServer::response(307, "text/html", "", "Location: http://10.0.0.1:" + port + "/x\r\n")});
    server.on("/to-file", {LocalHttpServer::response(302, "text/html", "", "Location: file:///etc/passwd\r\n")});
    // Redirects to itself, so only a limit on the number of hops can end the chain before the
    // deadline does.
    server.on("/loop", {LocalHttpServer::response(302, "text/html", "", "Location: /loop\r\n")});

    auto ok = run_preview(server.url("/hop"), loopback_server_options());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ((*ok)["title"], "Arrived");
    // The result names the link that was asked for, not the page the redirect led to.
    EXPECT_EQ((*ok)["url"], server.url("/hop"));

    // The counter runs on over the whole test and already includes the visits made for /hop, so
    // the check below uses the difference.
    const int before = server.connections();
    auto loopback = run_preview(server.url("/to-loopback"), loopback_server_options());
    ASSERT_FALSE(loopback);
    EXPECT_EQ(loopback.error(), kAddressRefused);
    auto priv = run_preview(server.url("/to-private"), loopback_server_options());
    ASSERT_FALSE(priv);
    EXPECT_EQ(priv.error(), kAddressRefused);
    auto file = run_preview(server.url("/to-file"), loopback_server_options());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), kSchemeRefused);
    // Only the three first hops reached the server.
    EXPECT_EQ(server.connections(), before + 3);

    auto loop = run_preview(server.url("/loop"), loopback_server_options());
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), kTooManyRedirects);
}

TEST(LinkPreview, ProductPolicyRefusesLocalTargetsBeforeConnecting) {
    LocalHttpServer server;
    // A page that would give a valid preview. If a local target slipped through, the run would
    // return a value and the connection count would rise.
    server.on("/", {LocalHttpServer::response(200, "text/html", "<title>secret</title>")});
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        const char* error;
    };
    // The numeric spellings all name the same host: 2130706433 is 127 * 16777216 + 1, and octal
    // 0177 and hexadecimal 0x7f are both 127. The last rows fail earlier, on the scheme or on the
    // shape of the link, and so expect other errors.
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/", kAddressRefused},
        {"http://localhost:" + port + "/", kAddressRefused},
        {"http://[::1]:" + port + "/", kAddressRefused},
        {"http://[::ffff:127.0.0.1]:" + port + "/", kAddressRefused},
        {"http://2130706433:" + port + "/", kAddressRefused},     // decimal form of 127.0.0.1
        {"http://0177.0.0.1:" + port + "/", kAddressRefused},     // octal form
        {"http://0x7f.0.0.1:" + port + "/", kAddressRefused},     // hexadecimal form
        {"http://127.1:" + port + "/", kAddressRefused},          // short form
        {"http://0.0.0.0:" + port + "/", kAddressRefused},
        {"http://169.254.169.254/latest/meta-data/", kAddressRefused},
        {"http://192.168.0.1/", kAddressRefused},
        {"http://10.1.2.3/", kAddressRefused},
        {"http://172.16.5.4/", kAddressRefused},
        {"http://[fc00::1]/", kAddressRefused},
        {"http://[fd00::1]/", kAddressRefused},
        {"http://[fe80::1]/", kAddressRefused},
        {"ftp://127.0.0.1/", kSchemeRefused},
        {"file:///etc/passwd", kSchemeRefused},
        {"javascript:alert(1)", kSchemeRefused},
        {"not a link", kInvalidLink},
        {"http://", kInvalidLink},
    };
    // Only the time limit is changed; the admit callback stays the product's own, unlike in
    // loopback_server_options.
    FetchOptions product = product_fetch_options();
    product.timeout = std::chrono::milliseconds(3000);
    for (const auto& c : cases) {
        auto got = run_preview(c.url, product);
        ASSERT_FALSE(got) << c.url;
        EXPECT_EQ(got.error(), c.error) << c.url;
    }
    EXPECT_EQ(server.connections(), 0);
}

// The policy judges what a name resolved to, never the name itself: "localhost" reaches it as
// its loopback addresses, and the refusal comes before any connection.
TEST(LinkPreview, NamesAreJudgedByTheAddressesTheyResolveTo) {
    LocalHttpServer server;
    server.on("/", {LocalHttpServer::response(200, "text/html", "<title>secret</title>")});
    // Filled through a reference by the callback below. That is sound because run_preview returns
    // only after the coroutine has finished, while this vector is still alive.
    std::vector<boost::asio::ip::address> judged;
    FetchOptions options = product_fetch_options();
    options.timeout = std::chrono::milliseconds(3000);
    // Records the address and passes on the product's verdict unchanged, so watching does not
    // alter the outcome.
    options.admit = [&judged](const boost::asio::ip::address& a) {
        judged.push_back(a);
        return is_public_address(a);
    };
    auto got = run_preview("http://localhost:" + std::to_string(server.port()) + "/", options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kAddressRefused);
    // Without this check the loop below would pass on an empty list, although the policy had not
    // been consulted.
    ASSERT_FALSE(judged.empty());
    for (const auto& a : judged) EXPECT_TRUE(a.is_loopback()) << a.to_string();
    EXPECT_EQ(server.connections(), 0);
}

TEST(LinkPreview, DeadlineCoversSlowServers) {
    LocalHttpServer server;
    // The three times work together: the reply is held back for 1500 ms, the limit is 300 ms, and
    // the run must end within 1200 ms. Ending sooner than the reply could arrive shows that the
    // deadline cut the wait.
    server.on("/slow", {LocalHttpServer::response(200, "text/html", "<title>late</title>"),
                        std::chrono::milliseconds(1500)});
    auto options = loopback_server_options();
    options.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto got = run_preview(server.url("/slow"), options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

// An HTTPS server from the openssl tool, serving files of a temporary directory.
class TlsServer {
public:
    // Returns early if the certificate or the pipe cannot be made, which leaves port() at 0.
    // Callers must check the port before using the server. The directory must exist already, and
    // san is an openssl subjectAltName such as IP:127.0.0.1.
    TlsServer(const std::filesystem::path& dir, const std::string& san) : dir_(dir) {
        // The certificate is self-signed, so the same cert.pem serves as the server's certificate
        // and as the CA file that makes it trusted. With -nodes the key is not encrypted, and the
        // server can start without asking for a passphrase.
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=t"
                                " -addext subjectAltName=" + san + " -keyout " + (dir / "key.pem").string() +
                                " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        std::ofstream(dir / "page.html") << "<title>Over TLS</title>";
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, through which it reports its
        // port. The child has no use for the read end and closes it.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
        // Port 0 lets the system pick a free one, so two servers can run side by side. -WWW makes
        // s_server answer requests with files found relative to its working directory.
        const char* argv[] = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                              "-key", key.c_str(), "-WWW", nullptr};
        // The child inherits this directory and serves page.html from it. The change affects the
        // whole test process, so the caller has to restore the old directory.
        std::filesystem::current_path(dir);
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copy of the write end. Otherwise fgets would not see the end of
        // the output if the child exited early, and the loop below would wait forever.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256];
        while (f && fgets(line, sizeof line, f)) {
            std::string s(line);
            if (s.rfind("ACCEPT ", 0) == 0) {
                port_ = std::stoi(s.substr(s.rfind(':') + 1));
                break;
            }
        }
        // The read end is kept open for the child's lifetime, since a write to a pipe without a
        // reader would raise SIGPIPE in the child.
        out_ = f;
    }
    ~TlsServer() {
        // The guard matters: kill with -1 would signal every process the user may signal. waitpid
        // then reaps the child, so that no zombie is left and the server is gone before its files
        // are removed.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    int port() const { return port_; }
    std::string ca() const { return (dir_ / "cert.pem").string(); }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

TEST(LinkPreview, TlsIsVerified) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto base = std::filesystem::temp_directory_path() / ("tarnik-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "good");
    std::filesystem::create_directories(base / "wrong");
    const auto cwd = std::filesystem::current_path();
    {
        // Both servers live in this inner block, so their destructors stop the children before the
        // directory tree is removed at the end.
        TlsServer good(base / "good", "IP:127.0.0.1");
        TlsServer wrong_name(base / "wrong", "DNS:elsewhere.test");
        // Both children have already been spawned with their own working directory, so moving the
        // test process back does not affect them.
        std::filesystem::current_path(cwd);
        ASSERT_GT(good.port(), 0);
        ASSERT_GT(wrong_name.port(), 0);
        auto options = loopback_server_options();
        const std::string url = "https://127.0.0.1:" + std::to_string(good.port()) + "/page.html";

        // Unknown issuer: refused.
        auto untrusted = run_preview(url, options);
        ASSERT_FALSE(untrusted);
        EXPECT_NE(untrusted.error().find("TLS handshake failed"), std::string::npos) << untrusted.error();

        options.extra_ca_file = good.ca();
        auto trusted = run_preview(url, options);
        ASSERT_TRUE(trusted) << trusted.error();
        EXPECT_EQ((*trusted)["title"], "Over TLS");

        // Trusted issuer, but the certificate names another host.
        options.extra_ca_file = wrong_name.ca();
        auto mismatch = run_preview("https://127.0.0.1:" + std::to_string(wrong_name.port()) + "/page.html", options);
        ASSERT_FALSE(mismatch);
        EXPECT_NE(mismatch.error().find("TLS handshake failed"), std::string::npos) << mismatch.error();

        // A CA file that cannot be read is an error of its own and is not skipped, which would
        // have led to the handshake failure seen above.
        options.extra_ca_file = (base / "missing.pem").string();
        auto bad_ca = run_preview(url, options);
        ASSERT_FALSE(bad_ca);
        EXPECT_EQ(bad_ca.error(), kBadCaFile);
    }
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tarnik::preview
