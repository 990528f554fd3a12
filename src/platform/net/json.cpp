#include "platform/net/json.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace varkel::platform {

namespace {

// Deepest nesting of arrays and objects outside strings, as the parser will
// build it from a valid text.
size_t NestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<JsonReader> JsonReader::Parse(std::string_view text) {
  // A service's reply must not be able to exhaust the stack of whoever
  // writes a value of it back as text.
  if (NestingDepth(text) > kJsonMaxDepth) return Error(kJsonTooDeep);
  try {
    auto doc = std::make_shared<const nlohmann::json>(nlohmann::json::parse(text));
    return JsonReader(std::move(doc));
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

Result<const nlohmann::json*> JsonReader::Find(Path path) const {
  const nlohmann::json* at = doc_.get();
  for (std::string_view key : path) {
    if (!at->is_object()) return Error(kJsonKeyPathNotFound);
    auto it = at->find(key);
    if (it == at->end()) return Error(kJsonKeyPathNotFound);
    at = &*it;
  }
  return at;
}

Result<std::string> JsonReader::GetString(Path path) const {
  auto found = Find(path);
  if (!found.Ok()) return found.Err();
  const nlohmann::json& value = **found;
  if (!value.is_string()) return Error::Format("Value is not a string: {}", value.dump());
  return value.get<std::string>();
}

Result<std::string> JsonReader::GetRaw(Path path) const {
  auto found = Find(path);
  if (!found.Ok()) return found.Err();
  return (*found)->dump();
}

Result<int64_t> JsonReader::GetInt(Path path) const {
  auto found = Find(path);
  if (!found.Ok()) return found.Err();
  const nlohmann::json& value = **found;
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  if (value.is_number_integer()) return value.get<int64_t>();
  return Error::Format("Value is not a number: {}", value.dump());
}

}  // namespace varkel::platform
