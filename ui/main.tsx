import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { applyBootTheme } from "./frame/boot";
import { App } from "./frame/App";

// The theme is set before anything renders, so the first frame has the right colours.
applyBootTheme();
const rootEl = document.getElementById("root");
if (rootEl) createRoot(rootEl).render(<App />);
