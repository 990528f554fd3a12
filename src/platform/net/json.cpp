#include "platform/net/json.hpp"

#include <nlohmann/json.hpp>

namespace varkel::platform {

Result<JsonReader> JsonReader::Parse(std::string_view text) {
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
