#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kavix {

// An error value: the outermost message plus the chain of causes beneath it.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // Causes, outermost first.
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error under an outer context message: "outer: this: causes...".
  Error context(std::string outer) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(outer);
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  Error& with_cause(std::string cause) {
    causes_.push_back(std::move(cause));
    return *this;
  }

  // "outer: cause: cause"
  std::string display() const {
    std::string out = message_;
    for (const auto& c : causes_) {
      out += ": ";
      out += c;
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// A dropped Result is a dropped error: the compiler says so.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  // The monadic helpers answer plain std::expected values.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace kavix
