/*
 * Keeps byte strings and booleans in two maps but lets a key live in just one of them: each setter
 * erases the key from the other map, so boolean() on a key last written by setData() gives
 * nullopt.
 */
#include "core/UserDefaults.h"

namespace velmora {

std::optional<std::string> InMemoryDefaults::data(const std::string& key) const {
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return it->second;
}

void InMemoryDefaults::setData(const std::string& key, const std::string& bytes) {
    booleans_.erase(key);
    data_[key] = bytes;
}

std::optional<bool> InMemoryDefaults::boolean(const std::string& key) const {
    auto it = booleans_.find(key);
    if (it == booleans_.end()) return std::nullopt;
    return it->second;
}

void InMemoryDefaults::setBoolean(const std::string& key, bool value) {
    data_.erase(key);
    booleans_[key] = value;
}

void InMemoryDefaults::remove(const std::string& key) {
    data_.erase(key);
    booleans_.erase(key);
}

}  // namespace velmora
