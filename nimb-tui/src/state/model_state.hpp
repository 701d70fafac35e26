// The one model request in flight: a catalog fetch or a model `configure`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimb/protocol/reports.hpp"

namespace nimb::tui {

// The numbers are the slot's kind numbers.
enum class ModelRequestKind : std::uint8_t { Catalog = 0, Configure = 1, None = 2 };

struct ModelRequest {
  ModelRequestKind kind = ModelRequestKind::None;
  bool refresh_owed = false;  // fetch a new catalog once this request has finished
  // The catalog of the first "rpc.model_catalog" received for the request.
  std::optional<protocol::ModelCatalogSnapshot> reply;
  std::string command_id;

  bool operator==(const ModelRequest&) const = default;
};

}  // namespace nimb::tui
