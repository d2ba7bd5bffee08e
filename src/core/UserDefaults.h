// The user-defaults store: a small key-value interface. The application keeps
// its two keys ("settings" and "preferAI") here. Implementations decide their
// own thread rules; the in-memory one is not synchronised.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace velmora {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<std::string> data(const std::string& key) const = 0;
    virtual void setData(const std::string& key, const std::string& bytes) = 0;
    virtual std::optional<bool> boolean(const std::string& key) const = 0;
    virtual void setBoolean(const std::string& key, bool value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// A store that lives only as long as the object: for tests and tools.
class InMemoryDefaults final : public UserDefaults {
public:
    std::optional<std::string> data(const std::string& key) const override;
    void setData(const std::string& key, const std::string& bytes) override;
    std::optional<bool> boolean(const std::string& key) const override;
    void setBoolean(const std::string& key, bool value) override;
    void remove(const std::string& key) override;

private:
    std::map<std::string, std::string> data_;
    std::map<std::string, bool> booleans_;
};

}  // namespace velmora
