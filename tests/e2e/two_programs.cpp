/*
 * Runs the real program as a child process for each test user and drives it over two connections
 * to its bridge. One connection carries commands and their answers on the test's thread. The other
 * is read by a background thread that appends each event to a log, which the counting and waiting
 * calls search under one mutex and condition variable. Starting must come before any command, and
 * the log is emptied at each start, so positions in it hold for one run only. Stopping brings down
 * the whole process group before it joins the thread, since the thread ends only with its
 * connection.
 */
#include "e2e/two_programs.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>

#include "support/build_paths.h"

namespace tarnik::test {
namespace {

// The program's own process in the wrapper's group: the one running the program's file.
int find_program_pid(const BridgeProcess& process, const std::string& program) {
    std::error_code ec;
    // The exe link in /proc names the resolved file, so the wanted path has its symlinks resolved
    // too before the two are compared.
    const auto wanted = std::filesystem::canonical(program, ec);
    if (ec) return -1;
    for (int pid : process.group_members()) {
        // A process that ended after the group was listed makes the read fail and is skipped; ec
        // is set anew by each call, so one failure does not spoil the next check.
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe == wanted) return pid;
    }
    return -1;
}

// Gives for example "dbus-daemon(1234)". If the process has gone by now, the name stays empty and
// the result is "(1234)".
std::string command_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name + "(" + std::to_string(pid) + ")";
}

}  // namespace

std::string default_program() { return testing::build_paths::program; }
std::string default_keyring_wrapper() { return testing::build_paths::keyring_wrapper; }

User::User(std::string name, std::filesystem::path root, const fake::FakeServer& server)
    : User(std::move(name), std::move(root), server, Options{}) {}

// The server is kept by reference and asked for its addresses at every start, so it must outlive
// the user.
User::User(std::string name, std::filesystem::path root, const fake::FakeServer& server, Options options)
    : name_(std::move(name)),
      data_dir_(root / "data"),
      home_dir_(root / "home"),
      server_(server),
      options_(std::move(options)) {
    // Directories that already exist are left as they are, so a user made on an earlier root picks
    // up what was stored there.
    std::filesystem::create_directories(data_dir_);
    std::filesystem::create_directories(home_dir_);
}

User::~User() {
    // Without a process there is no listener thread left to join either: both stop() and
    // fail_start() join it.
    if (!running()) return;
    if (auto stopped = stop(); !stopped) std::cerr << name_ << ": " << stopped.error() << "\n";
}

Status User::fail_start(const std::string& why) {
    commands_.reset();
    process_.reset();  // kills what is left of the group; the event connection ends with it
    if (listener_.joinable()) listener_.join();
    return fail(name_ + ": " + why);
}

Status User::start() {
    if (running()) return fail(name_ + ": already running");
    {
        std::lock_guard lock(mu_);
        events_.clear();
        listener_done_ = false;
    }
    BridgeProcess::Options options;
    options.program = options_.wrapper;
    // Port 0 lets the system choose a free port, so several users can run side by side.
    options.args = {options_.program, "--bridge", "127.0.0.1:0"};
    // An empty TARNIK_LOG counts as unset and falls back to the option.
    const char* log = std::getenv("TARNIK_LOG");
    options.env = {
        {"KEYRING_TEST_HOME", home_dir_.string()},
        {"TARNIK_DATA_DIR", data_dir_.string()},
        {"TARNIK_SERVER_URL", server_.rest_url()},
        {"TARNIK_WS_URL", server_.ws_url()},
        {"TARNIK_CA_FILE", server_.ca_file()},
        {"TARNIK_LOG", log && *log ? std::string(log) : options_.log_level},
    };
    options.env.insert(options.env.end(), options_.env.begin(), options_.env.end());
    // stop() searches, waits for and kills by group, which must therefore not include the test
    // itself.
    options.own_process_group = true;
    auto process = BridgeProcess::start(options);
    if (!process) return fail(name_ + ": " + process.error());
    // From here running() is true, so later failures go through fail_start() to leave the user
    // stopped and able to start again.
    process_ = std::move(*process);

    // The event connection first, so that the command connection's traffic misses nothing.
    auto events = process_->connect();
    if (!events) return fail_start("event connection: " + events.error());
    // The thread owns its client but uses this user's log and mutex, so it must be joined before
    // the user is destroyed.
    listener_ = std::thread([this, client = std::move(*events)]() mutable { listen(std::move(client)); });
    auto commands = process_->connect();
    if (!commands) return fail_start("command connection: " + commands.error());
    commands_ = std::move(*commands);

    auto identity = invoke("get_identity");
    if (!identity) return fail_start("get_identity: " + identity.error());
    // On a first start there is no identity and the key stays empty until create_identity().
    if (identity->value("has_identity", false)) {
        public_key_ = identity->value("public_key", "");
        nickname_ = identity->value("nickname", "");
    }
    return {};
}

void User::listen(std::unique_ptr<BridgeClient> client) {
    for (;;) {
        // Ends when the program closes the connection or goes away.
        auto frame = client->next_frame(std::chrono::hours(24));
        if (!frame) break;
        if (!frame->is_object() || !frame->contains("event")) continue;
        std::lock_guard lock(mu_);
        // An event without a payload is logged with a null one.
        events_.push_back(Event{(*frame)["event"].get<std::string>(), frame->value("payload", Json())});
        cv_.notify_all();
    }
    client.reset();
    std::lock_guard lock(mu_);
    // Lets wait_event() fail at once when the program is gone, instead of sitting out its timeout.
    listener_done_ = true;
    cv_.notify_all();
}

// Stopping a stopped user succeeds. Otherwise every step runs even after a failure, the first
// problem found is the one reported, and the user always ends up not running.
Status User::stop(std::chrono::milliseconds timeout) {
    if (!running()) return {};
    commands_.reset();
    std::string problem;
    const int pid = find_program_pid(*process_, options_.program);
    if (pid < 0) {
        problem = "the program's process was not found in its group";
    } else {
        ::kill(pid, SIGTERM);
        // The wrapper ends with the program and hands on its exit code.
        auto code = process_->wait(timeout);
        if (!code) {
            problem = code.error();
        } else if (*code != 0) {
            problem = "the program ended with " + std::to_string(*code);
        }
    }
    // The bus and the keyring daemon end by themselves once the program has; none of them
    // may outlive the stop (the next start opens the same keyring). Stragglers are reported,
    // then killed.
    if (!fake::FakeServer::wait_for([&] { return process_->group_members().empty(); }, std::chrono::seconds(5)) &&
        problem.empty()) {
        problem = "processes of the session were left behind:";
        for (int left : process_->group_members()) problem += " " + command_of(left);
    }
    // The kill stands left of the && so that it runs even when a problem is already recorded.
    if (!process_->kill_group(std::chrono::seconds(5)) && problem.empty()) {
        problem = "processes of the session could not be killed";
    }
    process_.reset();
    if (listener_.joinable()) listener_.join();
    if (!problem.empty()) return fail(name_ + ": " + problem);
    return {};
}

// A failed stop is returned without starting again.
Status User::restart() {
    if (auto stopped = stop(); !stopped) return stopped;
    return start();
}

Result<Json> User::invoke(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    if (!commands_) return fail(name_ + ": not running");
    return commands_->invoke(cmd, args, timeout);
}

// Making an identity writes the keyring and signs up on the server, and a contact request
// goes through the server both ways: on a loaded machine (a sanitised build beside other
// tests) each can take far longer than a plain command, and a timed-out link is lost.
constexpr std::chrono::milliseconds kSetUpWait = std::chrono::seconds(60);

Status User::create_identity(const std::string& nickname) {
    auto created = invoke("create_identity", {{"nickname", nickname}}, kSetUpWait);
    if (!created) return fail(name_ + ": create_identity: " + created.error());
    public_key_ = created->value("public_key", "");
    nickname_ = nickname;
    if (public_key_.empty()) return fail(name_ + ": create_identity gave no public key: " + created->dump());
    return {};
}

// A failed server_status counts as not there yet, even when waiting for the link to go down. An
// answer without "connected" counts as down.
Status User::wait_linked(bool up, std::chrono::milliseconds timeout) {
    std::string last;
    const bool reached = fake::FakeServer::wait_for(
        [&] {
            auto status = invoke("server_status");
            if (!status) {
                last = status.error();
                return false;
            }
            last = status->dump();
            return status->value("connected", false) == up;
        },
        timeout);
    if (!reached) return fail(name_ + ": the link did not come " + (up ? "up" : "down") + " in time; last status " + last);
    return {};
}

Status User::start_with_identity(const std::string& nickname) {
    if (auto started = start(); !started) return started;
    if (auto created = create_identity(nickname); !created) return created;
    return wait_linked();
}

std::vector<User::Event> User::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::size_t User::event_count() const {
    std::lock_guard lock(mu_);
    return events_.size();
}

// The matcher runs with the mutex held, so it must not call this user's event methods;
// public_key() takes no lock and is fine.
std::size_t User::count_events(const std::string& name, const EventMatch& match) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name && (!match || match(e.payload)) ? 1 : 0;
    return n;
}

Result<Json> User::wait_event(const std::string& name, const EventMatch& match, std::chrono::milliseconds timeout,
                              std::size_t from) {
    // One deadline for the whole call, so unrelated events that wake the wait do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mu_);
    // The position survives each wait, so no event is tested twice: with from 3 and five events
    // logged, 3 and 4 are tested, then the sixth is tested at 5 when it arrives.
    for (std::size_t i = from;;) {
        for (; i < events_.size(); ++i) {
            if (events_[i].name == name && (!match || match(events_[i].payload))) return events_[i].payload;
        }
        // Checked only after the scan, so an event logged just before the program ended is still
        // found.
        if (listener_done_) return fail(name_ + ": the program's events ended before \"" + name + "\"");
        // If events arrived as the time ran out, the position is short of the end and they get one
        // more scan before the call fails.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && i == events_.size()) {
            return fail(name_ + ": no \"" + name + "\" event in time");
        }
    }
}

Status make_contacts(User& from, User& to) {
    // Both marks are taken before the request goes out, so a quick reply cannot slip in ahead of
    // them and older events cannot match.
    const std::size_t to_mark = to.event_count();
    const std::size_t from_mark = from.event_count();
    auto sent = from.invoke("send_contact_request", {{"recipientPk", to.public_key()}, {"nickname", to.nickname()}},
                            kSetUpWait);
    if (!sent) return fail(from.name() + ": send_contact_request: " + sent.error());
    auto request = to.wait_event("contact-request", with("sender_pk", from.public_key()), kSetUpWait, to_mark);
    // Errors from wait_event() already begin with the user's name, unlike the command errors
    // around them.
    if (!request) return fail(request.error());
    auto accepted = to.invoke("accept_contact_request", {{"publicKey", from.public_key()}, {"nickname", from.nickname()}},
                              kSetUpWait);
    if (!accepted) return fail(to.name() + ": accept_contact_request: " + accepted.error());
    auto told = to.invoke("server_accept_contact", {{"fromPk", from.public_key()}}, kSetUpWait);
    if (!told) return fail(to.name() + ": server_accept_contact: " + told.error());
    auto heard = from.wait_event("contact-accepted", with("pk", to.public_key()), kSetUpWait, from_mark);
    if (!heard) return fail(heard.error());
    auto added = from.invoke("add_contact", {{"publicKey", to.public_key()}, {"nickname", to.nickname()}}, kSetUpWait);
    if (!added) return fail(from.name() + ": add_contact: " + added.error());
    return {};
}

EventMatch with(const std::string& key, const Json& value) {
    // Key and value are captured by copy, so the matcher may outlive the arguments. The member is
    // checked for first because a lookup in a const object cannot add a missing one.
    return [key, value](const Json& payload) {
        return payload.is_object() && payload.contains(key) && payload[key] == value;
    };
}

}  // namespace tarnik::test
