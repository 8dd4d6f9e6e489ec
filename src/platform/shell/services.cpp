// Shell services that pages may call as "shell:<service>": one row per
// service, each allowed only when the permissions name it.

#include <filesystem>

#include "base/strings.hpp"
#include "json/writer.hpp"
#include "platform/shell/native.hpp"

namespace kavix::platform::shell {
namespace {

// Returns null for a missing key or a non-object, including the null args of a call that sent
// none. Every reader below therefore treats a bad argument as absent rather than failing.
const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}

// A missing or non-string member gives an empty string.
std::string member_text(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// Only a JSON true counts; "true" or 1 give false.
bool member_bool(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m != nullptr && m->is_bool() && m->as_bool();
}

// Accepts one string or an array of them and skips other elements: "a" gives ["a"], ["a",1,"b"]
// gives ["a","b"], and anything else gives an empty list.
std::vector<std::string> member_texts(const json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  const auto* m = member(v, key);
  if (m == nullptr) return out;
  if (m->is_string()) out.push_back(m->as_string());
  if (m->is_array())
    for (const auto& e : m->as_array())
      if (e.is_string()) out.push_back(e.as_string());
  return out;
}

// Success answers JSON null; failure answers the error's display text.
void answer(const Reply& reply, const Result<void>& r) {
  if (r)
    reply.ok("null");
  else
    reply.error(r.error().display());
}

Desktop& desktop() { return *native::current()->desktop; }

bool url_scheme_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = url.substr(0, colon);
  for (auto allowed : native::current()->context.permissions.open_url_schemes)
    if (ascii_iequals(scheme, allowed)) return true;
  return false;
}

void file_dialog(Call& call, FileDialog::Mode mode) {
  const auto& args = call.args;
  FileDialog d;
  d.mode = mode;
  d.title = member_text(args, "title");
  d.default_path = member_text(args, "defaultPath");
  d.multiple = member_bool(args, "multiple");
  if (const auto* filters = member(args, "filters"); filters != nullptr && filters->is_array())
    for (const auto& f : filters->as_array()) d.filters.push_back({member_text(f, "name"), member_texts(f, "extensions")});
  // Copied before `d` is moved into the call, because the callback still needs it. The reply copy
  // in the callback shares the call's single answer.
  const bool multiple = d.multiple;
  desktop().file_dialog(call.window, std::move(d), [reply = call.reply, multiple](std::vector<std::string> paths) {
    // No paths answers null, a single-choice dialog answers the first path as a JSON string, and a
    // multiple-choice dialog answers an array.
    if (paths.empty()) return reply.ok("null");
    if (!multiple) return reply.ok(native::json_string(paths.front()));
    json::Array a;
    for (auto& p : paths) a.emplace_back(std::move(p));
    reply.ok(json::to_json(json::Value(std::move(a))));
  });
}

// A missing payload is sent as "null", and any other is written back as compact JSON. The call
// answers null whether or not a window with the target label exists.
void emit(Call& call, bool to_target) {
  const auto* payload = member(call.args, "payload");
  const auto text = payload != nullptr ? json::to_json(*payload) : std::string("null");
  if (to_target)
    emit_to(member_text(call.args, "target"), member_text(call.args, "event"), text);
  else
    emit_all(member_text(call.args, "event"), text);
  call.reply.ok("null");
}

// Names carry no "shell:" prefix. The captureless lambdas in the table convert to plain function
// pointers, which keeps it constexpr.
struct Service {
  std::string_view name;
  void (*serve)(Call& call);
};

constexpr Service kServices[] = {
    {"window.close", [](Call& c) { answer(c.reply, close_window(c.window)); }},
    {"window.set_fullscreen",
     [](Call& c) { answer(c.reply, set_fullscreen(c.window, member_bool(c.args, "fullscreen"))); }},
    {"dialog.open",
     [](Call& c) {
       file_dialog(c, member_bool(c.args, "directory") ? FileDialog::Mode::OpenFolder : FileDialog::Mode::OpenFile);
     }},
    {"dialog.save", [](Call& c) { file_dialog(c, FileDialog::Mode::Save); }},
    {"dialog.confirm",
     [](Call& c) {
       MessageDialog d{member_text(c.args, "title"), member_text(c.args, "message"), member_text(c.args, "kind")};
       desktop().confirm(c.window, std::move(d), [reply = c.reply](bool yes) { reply.ok(yes ? "true" : "false"); });
     }},
    {"opener.open_url",
     [](Call& c) {
       const auto url = member_text(c.args, "url");
       if (!url_scheme_allowed(url)) return c.reply.error("Not allowed to open url " + url);
       answer(c.reply, desktop().open_url(url));
     }},
    {"opener.open_path", [](Call& c) { answer(c.reply, desktop().open_path(member_text(c.args, "path"))); }},
    {"opener.reveal", [](Call& c) { answer(c.reply, desktop().reveal(member_texts(c.args, "paths"))); }},
    {"event.emit", [](Call& c) { emit(c, false); }},
    {"event.emit_to", [](Call& c) { emit(c, true); }},
    {"path.join",
     [](Call& c) {
       // Parts are joined with filesystem `/=`, so an absolute part replaces what came before:
       // ["a","/b","c"] gives "/b/c".
       std::filesystem::path p;
       for (const auto& part : member_texts(c.args, "parts")) p /= part;
       c.reply.ok(native::json_string(p.string()));
     }},
};

// The comparison is exact and case-sensitive, against names without the "shell:" prefix.
bool service_allowed(std::string_view service) {
  for (auto s : native::current()->context.permissions.allowed)
    if (s == service) return true;
  return false;
}

}  // namespace

namespace native {

// Permission is checked before lookup, so a name that is not permitted gets "not allowed by ACL"
// even when no such service exists; only permitted unknown names get "not found".
void serve_shell_service(std::string_view service, Call& call) {
  const std::string name = "shell:" + std::string(service);
  if (!service_allowed(service)) return call.reply.error("Command " + name + " not allowed by ACL");
  for (const auto& s : kServices)
    if (s.name == service) return s.serve(call);
  call.reply.error("Command " + name + " not found");
}

}  // namespace native
}  // namespace kavix::platform::shell
