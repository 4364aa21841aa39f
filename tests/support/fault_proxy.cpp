#include "support/fault_proxy.hpp"

#include <httplib.h>

#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>

namespace vorlane::test {

struct FaultProxy::Impl {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    std::string upstream;
    std::vector<Fault> faults;
    std::vector<std::string> seen;

    // The first fault that matches the request, used up by one hit.
    std::optional<Fault> take_fault(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        std::string line = request.method;
        line.append(" ").append(request.path);
        if (request.has_header("Range")) line.append(" ").append(request.get_header_value("Range"));
        seen.push_back(line);
        for (auto& fault : faults) {
            if (fault.times > 0 && fault.method == request.method && request.path.starts_with(fault.path_prefix)) {
                --fault.times;
                return fault;
            }
        }
        return std::nullopt;
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        auto fault = take_fault(request);
        // The server library would cut the answer to the request's range a second time: the
        // upstream server has already answered for it.
        const_cast<httplib::Request&>(request).ranges.clear();
        if (fault && fault->stall) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(120), [&] { return stopping; });
            response.status = 504;
            return;
        }
        if (fault && fault->status != 0) {
            response.status = fault->status;
            response.set_content(fault->body, "text/plain");
            return;
        }
        std::string target_url;
        {
            std::lock_guard lock(mutex);
            target_url = upstream;
        }
        httplib::Client client(target_url);
        client.set_url_encode(false);
        client.set_read_timeout(120, 0);
        httplib::Request forward;
        forward.method = request.method;
        forward.path = request.target;
        for (const auto& [name, value] : request.headers) {
            if (name != "Host" && name != "Content-Length" && name != "LOCAL_ADDR" && name != "LOCAL_PORT" &&
                name != "REMOTE_ADDR" && name != "REMOTE_PORT") {
                forward.headers.emplace(name, value);
            }
        }
        forward.body = request.body;
        auto answer = client.send(forward);
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        for (const auto& [name, value] : answer->headers) {
            if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection") {
                response.headers.emplace(name, value);
            }
        }
        if (!fault) {
            response.body = answer->body;
            return;
        }
        // Declares one byte more than the body, sends half of it, and drops the connection.
        auto body = std::make_shared<std::string>(answer->body);
        response.set_content_provider(body->size() + 1, answer->get_header_value("Content-Type"),
                                      [body](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset >= body->size() / 2) return false;
                                          sink.write(body->data() + offset, body->size() / 2 - offset);
                                          return true;
                                      });
    }
};

FaultProxy::FaultProxy() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { impl_->handle(request, response); };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->server.Delete(".*", handler);
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FaultProxy::~FaultProxy() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->server.stop();
    impl_->thread.join();
}

std::string FaultProxy::url() const { return std::string("http://127.0.0.1:").append(std::to_string(impl_->port)); }

void FaultProxy::set_upstream(const std::string& url) {
    std::lock_guard lock(impl_->mutex);
    impl_->upstream = url;
}

void FaultProxy::inject(Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.push_back(std::move(fault));
}

std::vector<std::string> FaultProxy::seen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

}  // namespace vorlane::test
