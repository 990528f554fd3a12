#pragma once
// The readable channel address: an account's readable address, optionally
// the channel id, and the servicer's name, joined by underscores.

#include <string>
#include <string_view>
#include <utility>

#include "fields/fields.hpp"
#include "platform/core/error.hpp"

namespace varkel::protocol {

class ChannelAccountAddress {
 public:
  fields::Bytes21 Address;
  fields::Bytes16 ChannelId;  // holds no bytes when the text names no channel
  fields::StringMax255 ServicerName;

  // Fills the record from the text; after a failure the record may be partly
  // filled and must not be used.
  Error Parse(std::string_view text);
  // address[_channel id]_servicer name; the id is written only when asked for
  // and present.
  std::string ToReadable(bool with_channel_id) const;
  // Whether the servicer names are equal after lower-casing both.
  bool CompareServiceName(std::string_view name) const;
};

Result<ChannelAccountAddress> ParseChannelAccountAddress(std::string_view text);

// Whether the text's first underscore-separated part is a diamond name or a
// diamond number (1 to 16777215); that part, as written, when it is.
std::pair<std::string, bool> IsQDNSaddress(std::string_view text);

}  // namespace varkel::protocol
