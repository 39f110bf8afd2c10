// The service without a window, driven through standard input and output.
//
// Start-up is the program's own (the .env files, the service, the stick
// watch); then each line of input is one request
//   {"id":7,"cmd":"get_balances","args":{"network":"base","account":0}}
// and each line of output one reply or one event:
//   {"id":7,"ok":<the result's JSON>}
//   {"id":7,"err":"<message>"}
//   {"event":"wallet-state","payload":null}
// The id is echoed as sent (null when the request cannot be read). Replies
// of async commands come in the order they finish. A line that is not a
// request is answered with an error line and the driver goes on. At the end
// of input the driver waits for every outstanding reply, then ends with 0.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/service.hpp"

namespace brisvane {

// Writes whole lines to a file descriptor, one writer at a time, each line
// handed to the system as soon as it is complete. Write failures are ignored.
class LineOutput {
public:
    explicit LineOutput(int fd) : fd_(fd) {}
    void write_line(std::string_view line);

private:
    std::mutex mutex_;
    int fd_;
};

std::string reply_line(const nlohmann::json &id, const Reply &reply);
std::string event_line(std::string_view event);

// Answers the requests read from `in` until it ends, then waits until every
// reply has been written.
void serve_requests(Service &service, std::istream &in, LineOutput &out);

using ServiceFactory = std::function<std::shared_ptr<Service>(EventSink)>;

// The whole driver on the process's standard input and output. The factory
// builds the service (make_service for the program's own table). Returns the
// exit status.
int run_driver(const ServiceFactory &make = make_service);

}  // namespace brisvane
