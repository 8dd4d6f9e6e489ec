#pragma once

// Reading a command's JSON arguments key by key, in the order of its
// parameters. The first key that is missing or of the wrong type decides the
// error, and the command stops there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/try.hpp"
#include "json/value.hpp"

namespace kavix::app {

// "invalid args `key` for command `command`: " followed by the reason and its causes.
Error invalid_args(std::string_view command, std::string_view key, Error reason);
// The argument error for an absent required key: its reason reads
// "command <command> missing required key <key>".
Error missing_key(std::string_view command, std::string_view key);

class Args {
 public:
  // Arguments that are not a JSON object hold no keys.
  Args(std::string command, json::Value args);

  const std::string& command() const { return command_; }

  // Each key is taken out when read: read a key once.
  // Required values: absent is the missing-key error, null a type error.
  Result<std::string> text(std::string_view key);
  Result<int64_t> integer(std::string_view key);
  Result<bool> boolean(std::string_view key);
  Result<std::vector<std::string>> text_list(std::string_view key);
  // Optional values: absent or null give none.
  Result<std::optional<std::string>> optional_text(std::string_view key);
  Result<std::optional<bool>> optional_bool(std::string_view key);
  Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key);

  // A record through its reader, `Result<T> read(json::Value&&)`; the reader's
  // error becomes the reason of the argument error.
  template <class T, class Read>
  Result<T> record(std::string_view key, Read&& read) {
    auto v = KAVIX_TRY(take(key));
    if (!v) return std::unexpected(missing_key(command_, key));
    return wrap<T>(key, read(std::move(*v)));
  }
  template <class T, class Read>
  Result<std::optional<T>> optional_record(std::string_view key, Read&& read) {
    auto v = KAVIX_TRY(take(key));
    if (!v || v->is_null()) return std::optional<T>{};
    return std::optional<T>(KAVIX_TRY(wrap<T>(key, read(std::move(*v)))));
  }

  // The raw value of a key, taken out; none when absent. A key given twice
  // is the reader's duplicate-field error; repeats inside the value are for
  // the record's reader to judge, which knows its own fields.
  Result<std::optional<json::Value>> take(std::string_view key);

 private:
  template <class T>
  Result<T> wrap(std::string_view key, Result<T> r) const {
    if (!r) return std::unexpected(invalid_args(command_, key, std::move(r.error())));
    return r;
  }

  std::string command_;
  json::Value args_;
};

// The program's own command line, after its name. The shell's switch
// "--automation" is taken out wherever it stands, so the rest chooses viewer
// or library mode exactly as it would without it. "--help" asks for the usage
// unless it is the value of "--view" or "--library".
struct ProgramArgs {
  bool automation = false;
  bool help = false;
  std::vector<std::string> rest;  // in order, for start-up and setup
};

ProgramArgs read_program_args(std::span<const std::string> args);

// What "--help" prints.
std::string_view program_usage();

}  // namespace kavix::app
