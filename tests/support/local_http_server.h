#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for fetch tests: each path answers a scripted raw
// response, optionally after a delay; every request line is recorded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnik::testing {

class LocalHttpServer {
public:
    struct Reply {
        std::string raw;  // status line, headers and body as sent
        std::chrono::milliseconds delay{0};
    };

    LocalHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Connections still being answered are cut short (a delayed reply wakes, a read waiting on
    // the client ends) and their threads joined, so none outlives the server.
    ~LocalHttpServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        std::vector<std::thread> handlers;
        {
            std::lock_guard lock(mutex_);
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
            handlers.swap(handlers_);
        }
        woken_.notify_all();
        for (auto& t : handlers) t.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void on(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    // A complete response with Content-Length; `content_type` empty leaves the header out.
    static std::string response(int status, const std::string& content_type, const std::string& body,
                                const std::string& extra_headers = "") {
        std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
        if (!content_type.empty()) r += "Content-Type: " + content_type + "\r\n";
        r += extra_headers;
        r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return r;
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_.load(); }
    // Connections answered (the reply sent whole, or cut off by the client), and the bytes of
    // the reply that the last of them got into the socket.
    int answered() const { return answered_.load(); }
    std::size_t last_sent() const { return last_sent_.load(); }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            ++connections_;
            std::lock_guard lock(mutex_);
            open_.insert(c);
            handlers_.emplace_back([this, c] { handle(c); });
        }
    }
    void handle(int c) {
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        Reply reply{response(404, "text/plain", "none")};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(in.substr(0, in.find("\r\n\r\n")));
            auto path = in.substr(4, in.find(' ', 4) - 4);
            path = path.substr(0, path.find('?'));
            if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
        }
        {
            std::unique_lock lock(mutex_);
            woken_.wait_for(lock, reply.delay, [this] { return stop_.load(); });
        }
        std::size_t sent = 0;
        while (sent < reply.raw.size()) {
            auto n = ::send(c, reply.raw.data() + sent, reply.raw.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        last_sent_ = sent;
        ++answered_;
        std::lock_guard lock(mutex_);
        open_.erase(c);
        ::close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> answered_{0};
    std::atomic<std::size_t> last_sent_{0};
    std::mutex mutex_;
    std::condition_variable woken_;
    std::set<int> open_;
    std::vector<std::thread> handlers_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace tarnik::testing
