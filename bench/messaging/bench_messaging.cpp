// get_chats, get_messages paging and search_messages through the command dispatcher, on a
// store of 100,000 messages in 1,000 chats (built once, in a temporary directory).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <sqlite3.h>

#include "core/app.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "app/setup.h"
#include "messaging/delivery.h"
#include "storage/test_access.h"
#include "storage/transaction.h"

namespace tarnik {
namespace {

// 1,000 chats of 100 messages make the 100,000 rows. BM_GetMessagesOlderPage computes a timestamp
// from both constants, so they can change without breaking its page boundary as long as a chat
// holds at least 100 messages.
constexpr int kChats = 1000;
constexpr int kPerChat = 100;

// Runs posted jobs at once: a synchronous command completes inside invoke().
class InlineShell final : public WindowShell {
public:
    void set_ipc_handler(IpcHandler*) override {}
    int run(std::function<Status()> setup) override { return setup() ? 0 : 1; }
    // Runs the job on the calling thread before returning. Store::call depends on this, since its
    // reply callback writes to a local variable.
    void post(std::function<void()> fn) override { fn(); }
    bool has_window(const std::string&) override { return false; }
    void show_window(const std::string&) override {}
    void hide_window(const std::string&) override {}
    void focus_window(const std::string&) override {}
    void call_page_hook(const std::string&, const std::string&, const std::string&) override {}
    void minimize_window(const std::string&) override {}
    std::optional<bool> is_window_visible(const std::string&) override { return std::nullopt; }
    std::vector<std::string> window_labels() override { return {}; }
    Status open_window(const WindowSpec&) override { return {}; }
    void set_close_handler(const std::string&, std::function<bool()>) override {}
    void exit(int) override {}
    void emit(const std::string&, const Json&) override {}
    void emit_to(const std::string&, const std::string&, const Json&) override {}
};

// Sixteen words, eight drawn per message. A given word is missing from a message with chance
// (15/16)^8, about 0.6, so a search for one of them matches some 40% of the store.
const char* const kWords[] = {"привет", "встреча", "завтра", "документ", "отчёт", "hello", "meeting", "report",
                              "проект", "кофе", "обед", "сервер", "ключ", "файл", "звонок", "план"};

// The shell, runtime, clock and credentials are declared before app, which is built from them, so
// they are destroyed after it.
struct Store {
    std::filesystem::path dir;
    MemoryCredentialStore credentials;
    ManualClock clock;
    InlineShell shell;
    AsyncRuntime runtime{1};
    std::unique_ptr<App> app;
    CommandTable table;
    std::unique_ptr<CommandDispatcher> dispatcher;
    // Id of the chat the paging benchmarks read; fill() sets it.
    std::int64_t busy_chat = 0;

    Store() {
        // The random suffix keeps runs from sharing a directory.
        dir = std::filesystem::temp_directory_path() / ("tarnik-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        app = std::make_unique<App>(shell, runtime, clock, credentials, dir, SetupHooks{});
        auto db = open_app_database(credentials, dir);
        if (!db) std::abort();
        // The state must be installed before anything calls require_state(), as the next line and
        // fill() do.
        app->install_state(std::make_unique<AppState>(std::move(*db)));
        app->require_state().messaging.set(std::make_shared<MessagingServices>(std::make_shared<NoServerForwarder>()));
        // Commands are registered before the dispatcher is built on the table.
        register_all_commands(table);
        dispatcher = std::make_unique<CommandDispatcher>(*app, table);
        fill();
    }
    // The dispatcher goes first because it was built on app and table. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    ~Store() {
        dispatcher.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void fill() {
        // A fixed seed gives the same messages in each run, so figures from different runs compare
        // like with like.
        std::mt19937 rng(42);
        auto db = app->require_state().db.lock();
        // One transaction around all the inserts; otherwise SQLite would commit each of the
        // 100,000 rows separately.
        auto tx = Transaction::begin(*db);
        if (!tx) std::abort();
        // Goes up by one per message across all chats, so message m of chat c has 1'600'000'000 +
        // c * 100 + m. Later chats are therefore newer throughout.
        std::int64_t ts = 1'600'000'000;
        for (int c = 0; c < kChats; ++c) {
            const std::int64_t chat = *db->get_or_create_direct_chat("peer" + std::to_string(c));
            if (c == kChats / 2) busy_chat = chat;
            for (int m = 0; m < kPerChat; ++m) {
                std::string text;
                for (int w = 0; w < 8; ++w) text += std::string(kWords[rng() % std::size(kWords)]) + " ";
                // A rare word: about one message in a thousand.
                if (rng() % 1000 == 0) text += "редкостьслово";
                DbMessage row;
                row.chat_id = chat;
                // Odd messages are the user's own and even ones the peer's, 50 of each in a chat.
                row.sender_key = m % 2 ? "me" : "peer" + std::to_string(c);
                row.content = text;
                row.content_type = "text";
                row.timestamp = ts++;
                row.status = "delivered";
                if (!db->insert_message(row, text.substr(0, 40), text)) std::abort();
            }
        }
        if (!tx->commit()) std::abort();
    }

    // Sends one command through the dispatcher and returns the length of its JSON reply. It suits
    // only commands that reply before invoke() returns: the callback holds a reference to size,
    // which is gone after that.
    std::size_t call(const std::string& command, Json args) {
        IpcRequest r;
        r.command = command;
        r.args = std::move(args);
        r.caller = IpcCaller{"main", "tarnik://localhost", true};
        std::size_t size = 0;
        dispatcher->invoke(std::move(r), [&](Result<JsonText> reply) {
            // An error reply ends the program, so a failed command cannot pass for a fast one.
            if (!reply) std::abort();
            size = reply->text.size();
        });
        return size;
    }
};

// Filled on the first call and shared by all benchmarks. Each one calls this before its loop,
// which keeps the filling out of the measured time.
Store& store() {
    static Store s;
    return s;
}

void BM_GetChats(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state) benchmark::DoNotOptimize(s.call("get_chats", Json::object()));
}
BENCHMARK(BM_GetChats)->Unit(benchmark::kMillisecond);

// The storage call alone, to tell the query from the JSON around it.
void BM_ListChatsQuery(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state) {
        // Taken and released in each round, so the cost of the lock is part of the figure.
        auto db = s.app->require_state().db.lock();
        benchmark::DoNotOptimize(db->list_chats());
    }
}
BENCHMARK(BM_ListChatsQuery)->Unit(benchmark::kMillisecond);

// The chat list's statement stepped without reading its columns into records.
void BM_ChatRowsOnly(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state) {
        auto db = s.app->require_state().db.lock();
        sqlite3_stmt* stmt = nullptr;
        // This goes straight to the SQLite connection, so the lock above must be held until the
        // statement is finalized. Preparing the statement is timed along with stepping it.
        sqlite3_prepare_v2(test_connection(*db),
                           "SELECT c.id, c.chat_type, c.peer_key, c.group_id, c.created_at, c.last_message, "
                           "c.last_message_time, c.unread_count, CASE WHEN c.group_id IS NULL THEN NULL ELSE "
                           "(SELECT s.value FROM settings s WHERE s.key = 'group_name_' || c.group_id) END "
                           "FROM chats c "
                           "ORDER BY COALESCE(c.last_message_time, c.created_at) DESC",
                           -1, &stmt, nullptr);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ChatRowsOnly)->Unit(benchmark::kMillisecond);

void BM_SearchQuery(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state) {
        auto db = s.app->require_state().db.lock();
        // fill() never writes this word, so the search finds nothing. BM_SearchNoMatch sends the
        // same word through the dispatcher; the gap between the two is what the command adds.
        benchmark::DoNotOptimize(db->search_plaintext("нетакогослова", 60));
    }
}
BENCHMARK(BM_SearchQuery)->Unit(benchmark::kMillisecond);

void BM_GetMessagesLatestPage(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state) {
        // Half of the chat's 100 messages.
        benchmark::DoNotOptimize(s.call("get_messages", {{"chatId", s.busy_chat}, {"limit", 50}}));
    }
}
BENCHMARK(BM_GetMessagesLatestPage)->Unit(benchmark::kMillisecond);

void BM_GetMessagesOlderPage(benchmark::State& state) {
    auto& s = store();
    // The page before the newest 50 of the busy chat.
    const std::int64_t before = 1'600'000'000 + std::int64_t(kChats / 2) * kPerChat + 50;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            s.call("get_messages", {{"chatId", s.busy_chat}, {"limit", 50}, {"before", before}}));
    }
}
BENCHMARK(BM_GetMessagesOlderPage)->Unit(benchmark::kMillisecond);

void BM_SearchCommonWord(benchmark::State& state) {
    auto& s = store();
    // One of kWords, so tens of thousands of messages contain it.
    for (auto _ : state) benchmark::DoNotOptimize(s.call("search_messages", {{"query", "встреча"}}));
}
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);

void BM_SearchRareWord(benchmark::State& state) {
    auto& s = store();
    // Added to about one message in a thousand, so around 100 rows of the whole store match.
    for (auto _ : state) benchmark::DoNotOptimize(s.call("search_messages", {{"query", "редкостьслово"}}));
}
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond);

void BM_SearchNoMatch(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state) benchmark::DoNotOptimize(s.call("search_messages", {{"query", "нетакогослова"}}));
}
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnik

BENCHMARK_MAIN();
