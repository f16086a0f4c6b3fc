#include "platform/media/page_shim.h"

namespace tarnik::media {

std::string_view page_shim_script() {
    static constexpr std::string_view script =
#include "platform/media/page_shim_js.inc"
        ;
    return script;
}

}  // namespace tarnik::media
