#pragma once
// JSON text → value for test tables; a text that does not parse fails the calling test.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

inline Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}
