// The local image viewer's commands: describe, list and collect the images
// of the folder the program was started on.

#include <mutex>

#include "app/app_state.hpp"
#include "app/command_handlers.hpp"
#include "app/local_images.hpp"
#include "base/try.hpp"
#include "capture/collect.hpp"
#include "capture/local_viewer.hpp"

namespace kavix::app {

// Only the window labelled "main" is served. The local_viewer variant is then checked in order: an
// OpenedImage is returned as a pointer into the state, and a ViewerError's text is returned as the
// failure. Any other selection, such as not being in viewer mode, gets the fixed message.
Result<const OpenedImage*> viewer_selection_for_window(const AppState& state, std::string_view window) {
  if (window != "main") return fail("当前窗口没有本机图片来源");
  if (const auto* opened = std::get_if<OpenedImage>(&state.local_viewer)) return opened;
  if (const auto* refused = std::get_if<ViewerError>(&state.local_viewer)) return fail(refused->text);
  return fail("当前未打开本机图片");
}

// Runs under the listing's lock. The first call lists the image's folder and stores either the
// paths or the error's display text in the slot. Later calls reuse what was stored, so a failed
// listing is never retried. The returned pointer points into the stored slot.
Result<const std::vector<std::filesystem::path>*> viewer_listing(const OpenedImage& opened) {
  std::lock_guard lock(opened.listing->lock);
  auto& slot = opened.listing->listing;
  if (!slot) {
    auto listed = capture::list_viewer_folder(opened.image);
    if (listed) {
      slot.emplace(std::move(*listed));
    } else {
      slot.emplace(std::unexpected(listed.error().display()));
    }
  }
  // The slot is an optional that holds an expected. Once it is filled, a false value means the
  // stored outcome is the error text.
  if (!*slot) return fail(slot->error());
  return &**slot;
}

// Only takes a snapshot of the listing pointer and never makes the listing itself. Before
// viewer_listing has run, or after it failed, check_viewer_image receives a null listing.
Result<std::filesystem::path> resolve_viewer_id(const OpenedImage& opened, std::string_view id) {
  const std::vector<std::filesystem::path>* listing = nullptr;
  {
    std::lock_guard lock(opened.listing->lock);
    // The listing never changes once made, so it is read after the lock.
    if (opened.listing->listing && *opened.listing->listing) listing = &**opened.listing->listing;
  }
  return capture::check_viewer_image(opened.image, listing, id);
}

// A path that fails to resolve becomes a ViewerError carrying the display text. On success, only
// the OpenedImage's image member is set here.
LocalViewerSelection viewer_selection_from_path(std::filesystem::path path) {
  auto image = capture::resolve_viewer_path(path);
  if (!image) return ViewerError{image.error().display()};
  OpenedImage opened;
  opened.image = std::move(*image);
  return opened;
}

namespace commands {

CommandResult get_local_image(const CommandContext& ctx, Args& args) {
  // When itemId is absent, the id falls back to "local", as in collect_local_image.
  const std::string id = KAVIX_TRY_WITH(args.optional_text("itemId"), command_message).value_or("local");
  const OpenedImage* opened = KAVIX_TRY_WITH(viewer_selection_for_window(ctx.state(), ctx.window), command_message);
  const auto path = KAVIX_TRY_WITH(resolve_viewer_id(*opened, id), command_message);
  const auto detail = KAVIX_TRY_WITH(capture::local_image_detail(path, id), command_message);
  return library::write_item_detail(detail);
}

// Each id is wrapped in quotes and joined with commas. For example, ids a and b give ["a","b"],
// and no ids give [].
CommandResult list_local_images(const CommandContext& ctx, Args&) {
  const OpenedImage* opened = KAVIX_TRY_WITH(viewer_selection_for_window(ctx.state(), ctx.window), command_message);
  const auto* listing = KAVIX_TRY_WITH(viewer_listing(*opened), command_message);
  std::string out = "[";
  const auto ids = capture::viewer_media_ids(*listing, opened->image);
  // The expression "i ?" puts a comma before every id except the first.
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ",\"" : "\"") + ids[i] + "\"";
  return out + "]";
}

CommandResult collect_local_image(const CommandContext& ctx, Args& args) {
  // Every argument is read and checked before the collect lock is taken, so a malformed call fails
  // without waiting behind a running collect.
  const std::string root = KAVIX_TRY_WITH(args.text("libraryRoot"), command_message);
  const std::string id = KAVIX_TRY_WITH(args.optional_text("itemId"), command_message).value_or("local");
  const auto folder_id = KAVIX_TRY_WITH(args.optional_text("folderId"), command_message);
  const auto action = KAVIX_TRY_WITH(args.optional_record<capture::Action>("duplicateAction",
                                                                           [](json::Value&& v) -> Result<capture::Action> {
                                                                             // Null was taken as absent already.
                                                                             return KAVIX_TRY(capture::action_from_value(v)).value();
                                                                           }),
                                     command_message);
  const auto duplicate_id = KAVIX_TRY_WITH(args.optional_text("duplicateId"), command_message);

  // The lock is held across selection, id resolution and the collect itself, so collects into the
  // library run one at a time.
  std::lock_guard lock(ctx.state().collect_lock);
  const OpenedImage* opened = KAVIX_TRY_WITH(viewer_selection_for_window(ctx.state(), ctx.window), command_message);
  const auto path = KAVIX_TRY_WITH(resolve_viewer_id(*opened, id), command_message);
  const auto result = KAVIX_TRY_WITH(capture::collect_local_image_into_library(path, root, folder_id, ctx.state().cache_dir(),
                                                                               action, duplicate_id),
                                     command_message);
  return capture::collect_result_json(result);
}

}  // namespace commands
}  // namespace kavix::app
