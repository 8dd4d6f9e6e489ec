/*
 * Keeps an object's members in a vector sorted by key bytes and finds keys by binary search.
 * from_members folds repeated keys into one member holding the later value. It records their names
 * in a sorted side list that is allocated only when a key repeats. insert_or_assign and erase keep
 * the sort order but leave that list alone. first_repeated_key searches a whole tree for such a
 * name.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kavix::json {

Value::Value(double d) {
  // Otherwise v_ stays monostate, which kind() reports as Null.
  if (std::isfinite(d)) v_ = d;
}

Object::Object(const Object& other) : members_(other.members_) {
  // The side list is copied deeply, because a unique_ptr cannot be shared.
  if (other.repeated_) repeated_ = std::make_unique<std::vector<std::string>>(*other.repeated_);
}

Object& Object::operator=(const Object& other) {
  if (this != &other) *this = Object(other);
  return *this;
}

Object Object::from_members(std::vector<Member> members) {
  // Stable sort keeps input order among equal keys, so the last of a run is the later value.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  Object out;
  out.members_.reserve(members.size());
  for (auto& m : members) {
    // Equal keys sit next to each other after the sort, so a duplicate is always the member just
    // pushed. Example: a=1, b=2, a=3 sorts to a=1, a=3, b=2, and yields a=3, b=2 with repeated
    // list [a].
    if (!out.members_.empty() && out.members_.back().first == m.first) {
      if (!out.repeated_) out.repeated_ = std::make_unique<std::vector<std::string>>();
      // The back check lists a key once even if it stood three times; names arrive in ascending
      // order, so the list stays sorted.
      if (out.repeated_->empty() || out.repeated_->back() != m.first) out.repeated_->push_back(m.first);
      out.members_.back().second = std::move(m.second);
    } else {
      out.members_.push_back(std::move(m));
    }
  }
  return out;
}

namespace {
template <class Vec>
auto lower(Vec& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const auto& m, std::string_view k) { return std::string_view(m.first) < k; });
}
}  // namespace

const Value* Object::find(std::string_view key) const {
  auto it = lower(members_, key);
  return (it != members_.end() && it->first == key) ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = lower(members_, key);
  return (it != members_.end() && it->first == key) ? &it->second : nullptr;
}

bool Object::repeated(std::string_view key) const {
  // binary_search relies on the ascending order built by from_members.
  return repeated_ && std::binary_search(repeated_->begin(), repeated_->end(), key, std::less<>());
}

const std::string* Object::first_repeated() const {
  return repeated_ && !repeated_->empty() ? &repeated_->front() : nullptr;
}

Value& Object::insert_or_assign(std::string key, Value value) {
  auto it = lower(members_, key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  // Inserting at the lower bound keeps the members sorted.
  return members_.insert(it, Member(std::move(key), std::move(value)))->second;
}

bool Object::erase(std::string_view key) {
  auto it = lower(members_, key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

const std::string* first_repeated_key(const Value& v) {
  // Explicit stack: a tree built in code has no nesting budget. Only
  // containers are stacked, in reverse, so objects are met in document order.
  const auto container = [](const Value& x) { return x.is_array() || x.is_object(); };
  std::vector<const Value*> stack;
  if (container(v)) stack.push_back(&v);
  while (!stack.empty()) {
    const Value* cur = stack.back();
    stack.pop_back();
    if (cur->is_array()) {
      const Array& a = cur->as_array();
      for (auto it = a.rbegin(); it != a.rend(); ++it) {
        if (container(*it)) stack.push_back(&*it);
      }
    } else {
      const Object& o = cur->as_object();
      // An object's own repeated keys are reported before any key nested inside it.
      if (const std::string* key = o.first_repeated()) return key;
      for (auto it = o.end(); it != o.begin();) {
        --it;
        if (container(it->second)) stack.push_back(&it->second);
      }
    }
  }
  return nullptr;
}

}  // namespace kavix::json
