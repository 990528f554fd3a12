// Replies of the login-resolution service: the JSON reader and the channel
// record built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/net/json.hpp"
#include "protocol/resolution.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = varkel::platform::JsonReader::Parse(text);
  if (doc.Ok()) {
    (void)doc->GetString({"errmsg"});
    (void)doc->GetString({"sernode", "gateway"});
    (void)doc->GetRaw({"channel"});
    (void)doc->GetInt({"status"});
  }
  (void)varkel::protocol::ParseRpcDataChannelInfoByJSON(varkel::fields::Bytes16(), text);
  return 0;
}
