// The property dictionary: the codec service's metadata as a tree of numbers,
// texts, lists and dictionaries keyed by the service's key strings. A plain
// value; reading never fails (a missing or mistyped entry gives nothing).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

class PropertyValue;
using PropertyList = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue, std::less<>>;

class PropertyValue {
public:
    PropertyValue() : value_(0.0) {}
    PropertyValue(double number) : value_(number) {}
    PropertyValue(int number) : value_(double(number)) {}
    PropertyValue(long number) : value_(double(number)) {}
    PropertyValue(long long number) : value_(double(number)) {}
    PropertyValue(std::string text) : value_(std::move(text)) {}
    PropertyValue(const char* text) : value_(std::string(text)) {}
    PropertyValue(PropertyList list) : value_(std::move(list)) {}
    PropertyValue(PropertyDictionary dict) : value_(std::move(dict)) {}

    bool isNumber() const { return std::holds_alternative<double>(value_); }
    bool isText() const { return std::holds_alternative<std::string>(value_); }
    bool isList() const { return std::holds_alternative<PropertyList>(value_); }
    bool isDictionary() const { return std::holds_alternative<PropertyDictionary>(value_); }

    const double* number() const { return std::get_if<double>(&value_); }
    const std::string* text() const { return std::get_if<std::string>(&value_); }
    const PropertyList* list() const { return std::get_if<PropertyList>(&value_); }
    const PropertyDictionary* dictionary() const { return std::get_if<PropertyDictionary>(&value_); }
    PropertyDictionary* dictionary() { return std::get_if<PropertyDictionary>(&value_); }

    friend bool operator==(const PropertyValue&, const PropertyValue&) = default;

private:
    std::variant<double, std::string, PropertyList, PropertyDictionary> value_;
};

// Typed look-ups that give nothing for a missing or mistyped entry.
namespace Properties {
std::optional<double> number(const PropertyDictionary& dict, std::string_view key);
std::optional<std::string> text(const PropertyDictionary& dict, std::string_view key);
// The nested dictionary under key, or an empty one.
PropertyDictionary dictionary(const PropertyDictionary& dict, std::string_view key);
}  // namespace Properties

}  // namespace velmora
