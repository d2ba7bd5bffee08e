/*
 * Looks up entries by key and returns copies, so results outlive the dictionary.
 */
#include "core/PropertyValue.h"

namespace velmora::Properties {

std::optional<double> number(const PropertyDictionary& dict, std::string_view key) {
    auto it = dict.find(key);
    // The accessor gives null for another type, so one test covers mistyped entries.
    if (it == dict.end() || !it->second.number()) return std::nullopt;
    return *it->second.number();
}

std::optional<std::string> text(const PropertyDictionary& dict, std::string_view key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.text()) return std::nullopt;
    return *it->second.text();
}

// Callers cannot tell a missing block from an empty one.
PropertyDictionary dictionary(const PropertyDictionary& dict, std::string_view key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.dictionary()) return {};
    return *it->second.dictionary();
}

}  // namespace velmora::Properties
