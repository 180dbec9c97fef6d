// How tarnwick-cli prints items: tab-separated lines for people and scripts, or JSON objects
// with the keys id, parentId, kind, name, url, state, marked, deleted.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "items/Items.h"

namespace twk::cli {

// "folder", "virtual-folder" or "bookmark" (other items: their class name).
std::string KindText(const TItem& Item);
nlohmann::json ItemJson(const TItem& Item);
// Every published property by name; passwords appear only as set or not.
nlohmann::json PropertiesJson(const TItem& Item);
// "<id>\t<kind>\t<name>\t<url>\t<state>".
std::string ItemLine(const TItem& Item);

}  // namespace twk::cli
