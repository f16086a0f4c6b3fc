#pragma once
// The built-in default page: "/index.html" (also answers "/"), its script and its stylesheet.
// It shows the product name and lets one call `get_settings` and see the answer.
#include "config/assets.h"

namespace tarnik {

AssetLookup default_asset_lookup();
// The one page policy, for the default page (which has no inline script).
PagePolicy default_page_policy();

}  // namespace tarnik
