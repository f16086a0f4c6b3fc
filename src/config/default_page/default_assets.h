#pragma once
// The built-in default page: "/index.html" (also answers "/") and its script. It shows the
// product name and lets one call `get_settings` and see the answer.
#include "platform/shell/assets.h"

namespace tarnik {

AssetLookup default_asset_lookup();

}  // namespace tarnik
