// How tarnwick-cli prints items: tab-separated lines for people and scripts, or JSON objects
// with the keys id, parentId, kind, name, url, state, marked, deleted. Stored texts are bytes
// that older files or imports may have filled with something other than UTF-8: both forms show
// such bytes as U+FFFD, so the output is always UTF-8 and the JSON always parses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "items/Items.h"

namespace twk::cli {

// A stored text as one field of a tab-separated line: repaired to UTF-8, then backslash, tab,
// LF and CR escaped as \\, \t, \n and \r.
std::string FieldText(const std::string& Text);
// The JSON text, indented by two, with bytes that are not UTF-8 as U+FFFD.
std::string JsonText(const nlohmann::ordered_json& Json);
// "folder", "virtual-folder" or "bookmark" (other items: their class name).
std::string KindText(const TItem& Item);
nlohmann::ordered_json ItemJson(const TItem& Item);
// Every published property by name, in declaration order, the sub-items of bookmarks and
// virtual folders as nested objects; passwords appear only as set or not.
nlohmann::ordered_json PropertiesJson(const TItem& Item);
// "Name: value" lines of every property, nested ones as "Schedule.Interval: 1"; values as FieldText.
std::string PropertiesText(const nlohmann::ordered_json& Properties, const std::string& Prefix = "");
// "<id>\t<kind>\t<name>\t<url>\t<state>", texts as FieldText.
std::string ItemLine(const TItem& Item);

}  // namespace twk::cli
