#pragma once
// The base of the SAX walks that look only at a text's structure: every scalar is accepted as it is.
#include <nlohmann/json.hpp>

namespace jsonrec::detail {

class StructureWalk : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
};

}  // namespace jsonrec::detail
