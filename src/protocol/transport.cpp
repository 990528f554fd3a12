#include "protocol/transport.hpp"

#include <chrono>
#include <optional>

#include "platform/tasks/chan.hpp"
#include "platform/tasks/tasks.hpp"
#include "platform/tasks/timer.hpp"

namespace varkel::protocol {

Result<MessagePtr> ReceiveMsgOfTimeoutWith(std::function<Result<Buffer>()> read, int64_t seconds,
                                           std::shared_ptr<platform::Clock> clock) {
  // Shared by the caller, the timer and the reader, which may outlive the
  // call. The queue holds one value from each, so neither ever waits.
  struct Shared {
    platform::Chan<Error> results{2};
    MessagePtr msg;
  };
  auto shared = std::make_shared<Shared>();
  platform::Timer timer = platform::AfterFunc(
      std::chrono::seconds(seconds),
      [shared] { shared->results.TrySend(Error(kReceiveMsgTimeout)); }, std::move(clock));
  platform::Go([shared, timer, read = std::move(read)] {
    Result<Buffer> frame = read();
    if (!frame.Ok()) {
      shared->results.TrySend(frame.Err());
      return;
    }
    Result<MessagePtr> msg = ParseMessage(*frame, 0);
    if (!msg.Ok()) {
      shared->results.TrySend(msg.Err());
      return;
    }
    timer.Stop();
    shared->msg = std::move(*msg);
    shared->results.TrySend(Ok());
  });
  std::optional<Error> first = shared->results.Recv();
  if (!first) return Error(kReceiveMsgTimeout);  // the queue is never closed
  if (first->Failed()) return std::move(*first);
  return shared->msg;
}

}  // namespace varkel::protocol
