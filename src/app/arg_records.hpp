#pragma once

// The two record arguments of the item commands: what to list (`ListParams`)
// and how to edit items (`ItemPatch`). Each is taken as a JSON object with
// named keys or as an array of its field values in field order.

#include <string_view>

#include "app/args.hpp"
#include "base/error.hpp"
#include "edits/item_update.hpp"
#include "json/value.hpp"
#include "library/listing.hpp"

namespace kavix::app {

using library::ListParams;
using edits::ItemPatch;

inline constexpr std::string_view kExpectListParams = "struct ListParams";
inline constexpr std::string_view kExpectListParamsSeq = "struct ListParams with 5 elements";
inline constexpr std::string_view kExpectItemPatch = "struct ItemPatch";
inline constexpr std::string_view kExpectItemPatchSeq = "struct ItemPatch with 12 elements";

// The records from a JSON value; the error is the reader's bare message.
Result<ListParams> read_list_params(json::Value&& value);
Result<ItemPatch> read_item_patch(json::Value&& value);

// The records under a required key of the call, with the argument error.
Result<ListParams> read_list_params_arg(Args& args, std::string_view key);
Result<ItemPatch> read_item_patch_arg(Args& args, std::string_view key);

}  // namespace kavix::app
