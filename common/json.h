// LoadJSON: reads a JSON file into a value, reporting syntax errors with the
// file's line number.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "common/hexutil/json.h"

namespace state::common {

// Reads the whole file and parses it. A read failure is returned as the
// reader reports it ("open <path>: <reason>" / "read <path>: <reason>"); a
// syntax error becomes "JSON syntax error at <path>:<line>: <parser error>",
// a number beyond a double "JSON number out of range in <path>: <parser error>".
errors::Error ReadJSONFile(std::string_view path, nlohmann::json& out);

// The line (from 1) holding byte `offset` of text: one plus the newlines
// before it.
size_t LineOfOffset(std::string_view text, size_t offset);

// ReadJSONFile, then decodes the value into dest through its nlohmann-json
// from_json hook. A decoding failure (a hexutil::JSONError or a
// nlohmann-json type error) becomes "JSON unmarshal error in <path>: <error>".
// dest is changed only on success.
template <class T>
errors::Error LoadJSON(std::string_view path, T& dest) {
  nlohmann::json j;
  if (errors::Error err = ReadJSONFile(path, j)) return err;
  try {
    T decoded = j.get<T>();
    dest = std::move(decoded);
  } catch (const hexutil::JSONError& e) {
    return errors::Errorf("JSON unmarshal error in {}: {}", path, e.error());
  } catch (const nlohmann::json::exception& e) {
    return errors::Errorf("JSON unmarshal error in {}: {}", path, std::string_view(e.what()));
  }
  return errors::Error();
}

}  // namespace state::common
