#include "platform/shell/desktop.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/try.hpp"
#include "platform/shell/native.hpp"

namespace kavix::platform::shell {
namespace {


Error gerror_failure(const GErrorBox& err, std::string message) {
  if (err) {
    message += ": ";
    message += err->message;
  }
  return Error(std::move(message));
}

// The error-code form: this runs inside the toolkit's callbacks, where an
// exception must not go (an empty path is the page's to send).
Result<std::filesystem::path> absolute_path(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail("not a usable path " + path + ": " + ec.message());
  return absolute;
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
  GObjectRef<GAppLaunchContext> context(g_app_launch_context_new());
  for (const auto& v : page_variables()) {
    if (v.original)
      g_app_launch_context_setenv(context.get(), v.name, v.original->c_str());
    else
      g_app_launch_context_unsetenv(context.get(), v.name);
  }
  GError* raw = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw);
  GErrorBox err(raw);
  if (!launched) return std::unexpected(gerror_failure(err, "cannot open " + uri));
  return {};
}

Result<std::string> file_uri(const std::string& path) {
  const auto absolute = KAVIX_TRY(absolute_path(path));
  GError* raw = nullptr;
  GText uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
  GErrorBox err(raw);
  if (!uri) return std::unexpected(gerror_failure(err, "not a usable path " + path));
  return std::string(uri.get());
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Patterns are case-sensitive; accept both common spellings.
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      GText upper(g_ascii_strup(ext.c_str(), -1));
      gtk_file_filter_add_pattern(filter, (std::string("*.") + upper.get()).c_str());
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
          // The dialog's one reference, taken when it was made: it must live
          // until it answers, and a ref held by this closure would keep it
          // alive for ever.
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

  Result<void> open_path(const std::string& path) override { return launch_uri(KAVIX_TRY(file_uri(path))); }

  Result<void> reveal(const std::vector<std::string>& paths) override {
    if (paths.empty()) return {};
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
      auto uri = file_uri(p);
      if (!uri) {
        // The builder owns what was added so far until it is ended.
        g_variant_builder_clear(&uris);
        return std::unexpected(std::move(uri).error());
      }
      g_variant_builder_add(&uris, "s", uri->c_str());
    }
    Owned<GVariant, g_variant_unref> args(g_variant_ref_sink(g_variant_new("(ass)", &uris, "")));
    bool shown = false;
    if (GObjectRef<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)}) {
      Owned<GVariant, g_variant_unref> result(g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", args.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
      shown = result != nullptr;
    }
    if (shown) return {};
    // No file manager service: show the folder that holds the first item.
    const auto first = KAVIX_TRY(absolute_path(paths.front()));
    return launch_uri(KAVIX_TRY(file_uri(first.parent_path().string())));
  }

  Result<void> copy_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return fail("剪贴板不可用");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
    return {};
  }
};

class AnswerFileDesktop final : public Desktop {
 public:
  AnswerFileDesktop(std::filesystem::path answers, std::shared_ptr<Desktop> rest)
      : answers_(std::move(answers)), rest_(std::move(rest)) {}

  void file_dialog(const std::string&, FileDialog, std::function<void(std::vector<std::string>)> done) override {
    std::vector<std::string> paths;
    gchar* raw = nullptr;
    if (g_file_get_contents(answers_.c_str(), &raw, nullptr, nullptr)) {
      GText text(raw);
      std::string all = g_strstrip(text.get());
      // Several lines answer one dialog each, in order; the last one stays.
      if (const auto nl = all.find('\n'); nl != std::string::npos) {
        const std::string rest = all.substr(nl + 1);
        all.resize(nl);
        g_file_set_contents(answers_.c_str(), rest.c_str(), static_cast<gssize>(rest.size()), nullptr);
      }
      std::string path = g_strstrip(all.data());
      if (!path.empty()) paths.push_back(std::move(path));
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
  Result<void> copy_text(const std::string& text) override { return rest_->copy_text(text); }

 private:
  std::filesystem::path answers_;
  std::shared_ptr<Desktop> rest_;
};

}  // namespace

// A large answer becomes a page string of tens of MB, and on virtual
// machines first touches of fresh memory dominate that cost: what the page
// processes take from the C library asks for transparent huge pages.
// "Malloc" (the engine's own allocator stepping aside for the C library's) is
// never set: WebKitGTK 2.50 corrupts the C library's heap in that mode under
// canvas and array churn ("malloc(): corrupted top size"), which killed the
// page on every GIF. Settings the user made are kept.
void prepare_page_process_environment() {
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
