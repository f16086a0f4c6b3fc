#pragma once
// The script that a shell injects into each of its pages before any other script runs. It
// defines `window.__TARNIK__` (invoke, listen, once, window controls, version) over the
// shell's transport; see page_interface.js.
#include <string_view>

namespace tarnik {

std::string_view page_interface_script();

}  // namespace tarnik
