#pragma once
// The page-side stand-ins for RTCPeerConnection (page_shim.js) and for MediaRecorder
// (recorder_shim.js), for a window shell to inject into its pages together with the
// "tarnikMedia" message handler that leads to a MediaBridge.
#include <string_view>

namespace tarnik::media {

inline constexpr std::string_view kMediaHandlerName = "tarnikMedia";
// Evaluated in the page with one event's JSON text after it.
inline constexpr std::string_view kMediaDeliverPrefix = "window.__TARNIK_MEDIA__&&window.__TARNIK_MEDIA__.deliver(";

std::string_view page_shim_script();

}  // namespace tarnik::media
