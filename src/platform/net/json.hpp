#pragma once
// A JSON document read by key path, over nlohmann-json. Errors carry the
// reader's own texts.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/error.hpp"

namespace varkel::platform {

inline constexpr const char* kJsonKeyPathNotFound = "Key path not found";
// Deepest nesting of arrays and objects that Parse takes; reading a value
// back as text recurses once per level.
inline constexpr size_t kJsonMaxDepth = 256;
inline constexpr const char* kJsonTooDeep = "json: document nested too deeply";

class JsonReader {
 public:
  using Path = std::initializer_list<std::string_view>;

  // A text that is not JSON fails with the parser's own message; one nested
  // deeper than kJsonMaxDepth with kJsonTooDeep.
  static Result<JsonReader> Parse(std::string_view text);

  // The string at the path: "Key path not found" when a key on the way is
  // missing, "Value is not a string: %s" (the value's JSON text) otherwise.
  Result<std::string> GetString(Path path) const;
  // The value at the path as JSON text.
  Result<std::string> GetRaw(Path path) const;
  // The value at the path when it is an integer written without fraction or
  // exponent; the bits of a 64-bit two's-complement number.
  Result<int64_t> GetInt(Path path) const;

 private:
  explicit JsonReader(std::shared_ptr<const nlohmann::json> doc) : doc_(std::move(doc)) {}
  Result<const nlohmann::json*> Find(Path path) const;
  std::shared_ptr<const nlohmann::json> doc_;
};

}  // namespace varkel::platform
