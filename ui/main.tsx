import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { applyBootTheme } from "./frame/boot";
import { App } from "./frame/App";
import { installDropGuard } from "./chat/composer/dropGuard";

// The theme is set before anything renders, so the first frame has the right colours.
applyBootTheme();
// Nothing dragged into the window may replace the page; only file drop zones take drops.
installDropGuard();
const rootEl = document.getElementById("root");
if (rootEl) createRoot(rootEl).render(<App />);
