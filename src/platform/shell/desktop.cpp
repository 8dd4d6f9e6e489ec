#include "platform/shell/desktop.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/native.hpp"

namespace kavix::platform::shell {
namespace {

Result<void> from_gerror(GError* err, std::string_view what) {
  std::string message(what);
  if (err != nullptr) {
    message += ": ";
    message += err->message;
    g_error_free(err);
  }
  return fail(std::move(message));
}

// Variables set for the page processes, each with the value the program
// started with (none: it was not set).
struct PageVariable {
  const char* name;
  std::optional<std::string> original;
};

std::vector<PageVariable>& page_variables() {
  static std::vector<PageVariable> variables;
  return variables;
}

void set_page_variable(const char* name, const std::string& value) {
  const char* original = g_getenv(name);
  page_variables().push_back({name, original ? std::optional<std::string>(original) : std::nullopt});
  g_setenv(name, value.c_str(), TRUE);
}

Result<void> launch_uri(const std::string& uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& v : page_variables()) {
    if (v.original)
      g_app_launch_context_setenv(context, v.name, v.original->c_str());
    else
      g_app_launch_context_unsetenv(context, v.name);
  }
  GError* err = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
  g_object_unref(context);
  if (!launched) return from_gerror(err, "cannot open " + uri);
  return {};
}

Result<std::string> file_uri(const std::string& path) {
  GError* err = nullptr;
  char* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &err);
  if (uri == nullptr) {
    auto r = from_gerror(err, "not a usable path " + path);
    return std::unexpected(r.error());
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Patterns are case-sensitive; accept both common spellings.
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gchar* upper = g_ascii_strup(ext.c_str(), -1);
      gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
      g_free(upper);
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct DialogDone {
  std::function<void(std::vector<std::string>)> file;
  std::function<void(bool)> yes_no;
};

class SystemDesktop final : public Desktop {
 public:
  void file_dialog(const std::string& parent, FileDialog d,
                   std::function<void(std::vector<std::string>)> done) override {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (d.mode == FileDialog::Mode::OpenFolder) {
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "_Select";
    } else if (d.mode == FileDialog::Mode::Save) {
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "_Save";
    }
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(d.title.c_str(), native::window_for(parent), action, accept, "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, d.multiple && d.mode != FileDialog::Mode::Save);
    if (d.mode == FileDialog::Mode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, d.filters);
    if (!d.default_path.empty()) {
      const std::filesystem::path p(d.default_path);
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        if (d.mode == FileDialog::Mode::Save)
          gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* f = files; f != nullptr; f = f->next)
              paths.emplace_back(static_cast<char*>(f->data));
            g_slist_free_full(files, g_free);
          }
          static_cast<DialogDone*>(data)->file(std::move(paths));
          g_object_unref(dialog);
        }),
        new DialogDone{std::move(done), {}},
        [](gpointer p, GClosure*) { delete static_cast<DialogDone*>(p); }, GConnectFlags{});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  void confirm(const std::string& parent, MessageDialog d, std::function<void(bool)> done) override {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (d.kind == "warning")
      type = GTK_MESSAGE_WARNING;
    else if (d.kind == "error")
      type = GTK_MESSAGE_ERROR;
    GtkWidget* dialog = gtk_message_dialog_new(
        native::window_for(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_YES_NO, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
          static_cast<DialogDone*>(data)->yes_no(response == GTK_RESPONSE_YES);
          gtk_widget_destroy(GTK_WIDGET(self));
        }),
        new DialogDone{{}, std::move(done)},
        [](gpointer p, GClosure*) { delete static_cast<DialogDone*>(p); }, GConnectFlags{});
    gtk_widget_show(dialog);
  }

  Result<void> open_url(const std::string& url) override { return launch_uri(url); }

  Result<void> open_path(const std::string& path) override {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    return launch_uri(*uri);
  }

  Result<void> reveal(const std::vector<std::string>& paths) override {
    if (paths.empty()) return {};
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
      auto uri = file_uri(p);
      if (!uri) return std::unexpected(uri.error());
      g_variant_builder_add(&uris, "s", uri->c_str());
    }
    GVariant* args = g_variant_new("(ass)", &uris, "");
    g_variant_ref_sink(args);
    bool shown = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      GVariant* result =
          g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1", "ShowItems", args, nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (result != nullptr) {
        shown = true;
        g_variant_unref(result);
      }
      g_object_unref(bus);
    }
    g_variant_unref(args);
    if (shown) return {};
    // No file manager service: show the folder that holds the first item.
    auto folder = file_uri(std::filesystem::absolute(paths.front()).parent_path().string());
    if (!folder) return std::unexpected(folder.error());
    return launch_uri(*folder);
  }
};

class AnswerFileDesktop final : public Desktop {
 public:
  AnswerFileDesktop(std::filesystem::path answers, std::shared_ptr<Desktop> rest)
      : answers_(std::move(answers)), rest_(std::move(rest)) {}

  void file_dialog(const std::string&, FileDialog, std::function<void(std::vector<std::string>)> done) override {
    std::vector<std::string> paths;
    gchar* text = nullptr;
    if (g_file_get_contents(answers_.c_str(), &text, nullptr, nullptr)) {
      std::string path = g_strstrip(text);
      if (!path.empty()) paths.push_back(std::move(path));
      g_free(text);
    }
    // Later, as a real dialog would answer.
    native::post([done = std::move(done), paths = std::move(paths)]() mutable { done(std::move(paths)); });
  }
  void confirm(const std::string& parent, MessageDialog d, std::function<void(bool)> done) override {
    rest_->confirm(parent, std::move(d), std::move(done));
  }
  Result<void> open_url(const std::string& url) override { return rest_->open_url(url); }
  Result<void> open_path(const std::string& path) override { return rest_->open_path(path); }
  Result<void> reveal(const std::vector<std::string>& paths) override { return rest_->reveal(paths); }

 private:
  std::filesystem::path answers_;
  std::shared_ptr<Desktop> rest_;
};

}  // namespace

// A large answer becomes a page string of tens of MB, and on virtual
// machines first touches of fresh memory dominate that cost: page processes
// allocate through the C library (the engine's own allocator steps aside
// when "Malloc" is set), which asks for transparent huge pages. Settings the
// user made are kept.
void prepare_page_process_environment() {
  if (g_getenv("Malloc") == nullptr) set_page_variable("Malloc", "1");
  const char* tunables = g_getenv("GLIBC_TUNABLES");
  const std::string current = tunables != nullptr ? tunables : "";
  if (current.find("glibc.malloc.hugetlb") == std::string::npos)
    set_page_variable("GLIBC_TUNABLES", current.empty() ? "glibc.malloc.hugetlb=1" : current + ":glibc.malloc.hugetlb=1");
}

std::shared_ptr<Desktop> system_desktop() { return std::make_shared<SystemDesktop>(); }

std::shared_ptr<Desktop> answer_file_desktop(std::filesystem::path answers, std::shared_ptr<Desktop> rest) {
  return std::make_shared<AnswerFileDesktop>(std::move(answers), std::move(rest));
}

}  // namespace kavix::platform::shell
