#include "platform/media/page_shim.h"

#include <string>

namespace tarnik::media {

std::string_view page_shim_script() {
    // The peer connection's stand-in, then the recorder's: each decides by itself whether the
    // web engine needs it.
    static const std::string script = std::string(
#include "platform/media/page_shim_js.inc"
                                          ) +
                                      "\n" +
                                      std::string(
#include "platform/media/recorder_shim_js.inc"
                                      );
    return script;
}

}  // namespace tarnik::media
