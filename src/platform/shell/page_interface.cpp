/*
 * Compiles the included script text into static storage, so the returned view never dangles.
 */
#include "platform/shell/page_interface.h"

namespace tarnik {

std::string_view page_interface_script() {
    static constexpr std::string_view script =
#include "platform/shell/page_interface_js.inc"
        ;
    return script;
}

}  // namespace tarnik
