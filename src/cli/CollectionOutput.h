// How tarnwick-cli prints items: tab-separated lines for people and scripts, or JSON objects
// with the keys id, parentId, kind, name, url, state, marked, deleted.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "items/Items.h"

namespace twk::cli {

// "folder", "virtual-folder" or "bookmark" (other items: their class name).
std::string KindText(const TItem& Item);
nlohmann::ordered_json ItemJson(const TItem& Item);
// Every published property by name, in declaration order, the sub-items of bookmarks and
// virtual folders as nested objects; passwords appear only as set or not.
nlohmann::ordered_json PropertiesJson(const TItem& Item);
// "Name: value" lines of every property, nested ones as "Schedule.Interval: 1".
std::string PropertiesText(const nlohmann::ordered_json& Properties, const std::string& Prefix = "");
// "<id>\t<kind>\t<name>\t<url>\t<state>".
std::string ItemLine(const TItem& Item);

}  // namespace twk::cli
