// Peak memory of one multi-megabyte upload. The fake relay server runs in a child process so
// that only the client's allocations are counted here; every operator new of this process is
// counted, and the upload may add only a small fraction of the file's size on top of the file
// itself (the bytes are streamed from the argument, never joined into a second buffer).
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <openssl/sha.h>

#include "support/app_fixture.h"
#include "common/codec.h"
#include "fake_server.h"
#include "server/transport/server_client.h"
#include "support/server_test_support.h"

namespace {

// Keeps a running total of live heap bytes in g_live and its high mark in g_peak by replacing the
// global new and delete operators, then measures one upload with them. main forks the server
// process, reads its connection details from a pipe into g_server and runs the tests. The test
// prepares the file and a channel first, resets the peak, runs the upload command to its end and
// checks how far the peak rose.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// fetch_add returns the total from before the addition, so the size is added once more. The size
// is the allocator's own figure for the block, which note_free also uses, so the two amounts
// cancel.
void note_alloc(void* p) {
    if (!p) return;
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    // A failed exchange reloads peak: if now is 120 and another thread has just raised the mark
    // from 100 to 130, the retry sees 130 and the loop ends.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void note_free(void* p) {
    if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

void* counted_new(std::size_t n) {
    // Zero bytes become one, since malloc(0) may return null and that would count as a failure.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}

void* counted_aligned_new(std::size_t n, std::align_val_t a) {
    const auto align = static_cast<std::size_t>(a);
    // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) /
    // 64 * 64 = 128. Plain free can release the block.
    void* p = std::aligned_alloc(align, ((n ? n : 1) + align - 1) / align * align);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}

void counted_delete(void* p) noexcept {
    // Must come before free: the size can be asked for only while the block is allocated.
    note_free(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
// Failure is reported as null here, and an exception leaving a noexcept function would end the
// process.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a) { return counted_aligned_new(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_aligned_new(n, a); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace {

// Where the child's server listens, and a session on it.
struct ServerInfo {
    std::string rest_url, ca_file, token, public_key;
};
ServerInfo g_server;

std::string read_line(FILE* in) {
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, in)) return {};
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

}  // namespace

namespace tarnik::testing {
namespace {

class UploadMemoryTest : public AppFixture {};

TEST_F(UploadMemoryTest, PeakStaysNearTheFileSize) {
    // If the child ends before writing, the reads meet end of input and the token stays empty.
    ASSERT_FALSE(g_server.token.empty()) << "the server process did not start";
    ServerEndpoints e;
    e.rest_base_url = g_server.rest_url;
    e.ca_file = g_server.ca_file;
    auto client = new_server_client(runtime.executor(), e);
    client->session_token->set(g_server.token);
    state().server_client.set(client);

    constexpr std::size_t kSize = 8 * 1024 * 1024;
    std::vector<std::uint8_t> data(kSize);
    // The bytes vary with their position (0 at index 0, 187 at index 1), so lost or swapped pieces
    // change the hash.
    for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    const std::string expected_sha = hex_encode(Bytes(digest, digest + sizeof digest));

    // An organisation with one channel, made through the server's own routes.
    auto org = call("server_create_org", R"({"name":"Big","description":"","avatarUrl":""})");
    ASSERT_TRUE(org) << org.error();
    const std::string org_id = (*org)["id"];
    auto team = call("server_create_team", R"({"orgId":")" + org_id + R"(","name":"T","description":"","isPrivate":false})");
    ASSERT_TRUE(team) << team.error();
    auto channel = call("server_create_org_channel", R"({"orgId":")" + org_id + R"(","teamId":")" +
                                                         std::string((*team)["id"]) +
                                                         R"(","name":"f","channelType":"files","isPrivate":false})");
    ASSERT_TRUE(channel) << channel.error();

    auto args = std::make_shared<CommandArgs>();
    args->put("orgId", org_id);
    args->put("channelId", std::string((*channel)["id"]));
    args->put("fileName", std::string("big.bin"));
    args->put("mimeType", std::string("application/octet-stream"));
    args->put("data", std::move(data));
    const Command* upload = table.find("server_upload_org_file");
    ASSERT_NE(upload, nullptr);

    // The file and the setup are already in the live total, so they do not count against the
    // upload. Resetting the peak forgets any higher mark reached during the setup.
    const long long baseline = g_live.load();
    g_peak.store(baseline);
    CommandContext ctx{&app, &state(), args, IpcCaller{"main", "tarnik://localhost", true}};
    // get() blocks until the coroutine has finished, so the peak read next covers the whole
    // upload.
    auto result = asio::co_spawn(runtime.executor(), upload->coroutine_body(std::move(ctx)), asio::use_future).get();
    const long long extra = g_peak.load() - baseline;

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["size_bytes"], kSize);
    EXPECT_EQ((*result)["sha256"], expected_sha) << "the server received other bytes";
    RecordProperty("upload_extra_peak_bytes", std::to_string(extra));
    std::printf("file %zu bytes, peak above the file during the upload: %lld bytes\n", kSize, extra);
    // The bound is 8388608 / 4 = 2097152 bytes; a second full buffer would add about four times
    // that.
    EXPECT_LT(extra, static_cast<long long>(kSize / 4)) << "the upload made a copy of the file";
    state().server_client.set(nullptr);
}

}  // namespace
}  // namespace tarnik::testing

// The fake server lives in a child process started before any thread exists; it answers
// until this process closes its end of the pipe.
int main(int argc, char** argv) {
    int to_parent[2];
    int to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) return 2;
    // fork copies just the calling thread, so a lock held by another thread would stay locked in
    // the child.
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        ::close(to_parent[0]);
        ::close(to_child[1]);
        int status = 0;
        {
            // The inner block lets the server's destructor run before _exit, which does not unwind
            // the stack.
            tarnik::fake::FakeServer server;
            const std::string me = tarnik::testing::random_public_key();
            const std::string token = server.login(me);
            // The parent reads these lines by position, so their order must match its read_line
            // calls.
            std::string out = server.rest_url() + "\n" + server.ca_file() + "\n" + token + "\n" + me + "\n";
            if (::write(to_parent[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) status = 3;
            ::close(to_parent[1]);
            char c;
            // No data is sent on this pipe; read returns 0 once the write end is closed in both
            // processes, which is why the child closed its own copy above.
            while (::read(to_child[0], &c, 1) > 0) {
            }
        }
        ::_exit(status);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    FILE* in = ::fdopen(to_parent[0], "r");
    g_server.rest_url = read_line(in);
    g_server.ca_file = read_line(in);
    g_server.token = read_line(in);
    g_server.public_key = read_line(in);
    std::fclose(in);

    ::testing::InitGoogleTest(&argc, argv);
    // The pipe has to be closed before waitpid, or the two processes would wait for each other.
    const int rc = RUN_ALL_TESTS();
    ::close(to_child[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return rc;
}
