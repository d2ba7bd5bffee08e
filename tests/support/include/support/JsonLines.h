// velmora-cli's --json output read back: one JSON record a line. Header only
// (it needs nlohmann_json and GoogleTest, which the suites that read the
// output link).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace velmora::support {

// Every line as JSON, the closing summary record included; a line that does
// not parse is a test failure and is left out.
inline std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded())
            ADD_FAILURE() << "not JSON: " << nlohmann::json(line).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        else
            lines.push_back(std::move(record));
    }
    return lines;
}

// The records of the pictures: the lines without the summary.
inline std::vector<nlohmann::json> pictureRecords(const std::string& text) {
    std::vector<nlohmann::json> records;
    for (auto& record : jsonLines(text))
        if (!record.contains("summary")) records.push_back(std::move(record));
    return records;
}

}  // namespace velmora::support
