#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavix::json {

class Value;
using Array = std::vector<Value>;

// An object: each key once, ordered by the bytes of the keys.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  Object(const Object& other);
  Object& operator=(const Object& other);
  Object(Object&&) noexcept = default;
  Object& operator=(Object&&) noexcept = default;
  ~Object() = default;
  // Builds from members in input order; a repeated key keeps its later value
  // and is remembered, so that a reader of the object can refuse it.
  static Object from_members(std::vector<Member> members);

  // Whether `key` stood more than once in the members the object was built from.
  bool repeated(std::string_view key) const;
  // The first such key in byte order, or null.
  const std::string* first_repeated() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  Value& insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;
  size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  std::vector<Member>& members();

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
  // Sorted; absent in the usual case, so an object stays one pointer wider than its members.
  std::unique_ptr<std::vector<std::string>> repeated_;
};

enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

// A float read from text that its written form would not give back: an
// integer beyond 64 bits, more digits than a double keeps, a magnitude the
// double rounds to zero. Its source text is kept and written back as read, so
// a number under a key the program does not own survives an edit. Shared and
// immutable: copies of a tree cost no string copies.
class KeptNumber {
 public:
  KeptNumber(double value, std::string_view text)
      : data_(std::make_shared<const Data>(Data{value, std::string(text)})) {}
  double value() const { return data_->value; }
  const std::string& text() const { return data_->text; }
  friend bool operator==(const KeptNumber& a, const KeptNumber& b) { return a.text() == b.text(); }

 private:
  struct Data {
    double value;
    std::string text;
  };
  std::shared_ptr<const Data> data_;
};

// The in-memory JSON value. A number is exactly one of u64, i64 (negative only
// when built by the reader) or finite f64; an f64 may carry its source text.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(uint64_t u) : v_(u) {}
  // Non-negative integers are held unsigned, as the reader would hold them.
  Value(int64_t i) {
    if (i < 0) v_ = i; else v_ = static_cast<uint64_t>(i);
  }
  Value(int i) : Value(static_cast<int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  // A float that is not finite becomes null: the tree holds finite floats only.
  Value(double d);
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  // A float with the text it was read from; `value` is finite.
  static Value kept_number(double value, std::string_view text) {
    Value v;
    v.v_ = KeptNumber(value, text);
    return v;
  }

  Kind kind() const {
    const size_t i = v_.index();
    return i == kKeptIndex ? Kind::F64 : static_cast<Kind>(i);
  }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_u64() const { return std::get<uint64_t>(v_); }
  int64_t as_i64() const { return std::get<int64_t>(v_); }
  double as_f64() const {
    if (const double* d = std::get_if<double>(&v_)) return *d;
    return std::get<KeptNumber>(v_).value();
  }
  // The source text of a float that keeps it, else null.
  const std::string* number_text() const {
    const KeptNumber* k = std::get_if<KeptNumber>(&v_);
    return k ? &k->text() : nullptr;
  }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  static constexpr size_t kKeptIndex = 8;
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object, KeptNumber> v_;
};

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Object::Member>& Object::members() { return members_; }

// The first key that stood twice in one object anywhere in the tree, or null.
const std::string* first_repeated_key(const Value& v);

}  // namespace kavix::json
