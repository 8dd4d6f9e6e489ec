#include "json/value.hpp"

#include <algorithm>
#include <cmath>

namespace kavix::json {

Value::Value(double d) {
  if (std::isfinite(d)) v_ = d;
}

Object Object::from_members(std::vector<Member> members) {
  // Stable sort keeps input order among equal keys, so the last of a run is the later value.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  Object out;
  out.members_.reserve(members.size());
  for (auto& m : members) {
    if (!out.members_.empty() && out.members_.back().first == m.first) {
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

Value& Object::insert_or_assign(std::string key, Value value) {
  auto it = lower(members_, key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return members_.insert(it, Member(std::move(key), std::move(value)))->second;
}

bool Object::erase(std::string_view key) {
  auto it = lower(members_, key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

}  // namespace kavix::json
