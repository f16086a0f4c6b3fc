import "./index.css";
import bearIcon from "./assets/bear_icon.svg";
import { app, appWindow } from "./api/core";

// The boot script has painted the first frame; repeat its theme choice here, guarded,
// because storage access can throw in a locked-down webview.
function applyStoredLook(): void {
  const root = document.documentElement;
  let stored: string | null = null;
  let contrast: string | null = null;
  let scale: string | null = null;
  try {
    stored = localStorage.getItem("tarnik_theme");
    contrast = localStorage.getItem("highContrast");
    scale = localStorage.getItem("uiScale");
  } catch {
    stored = null;
  }
  const dark = stored === "dark" || (!stored && window.matchMedia("(prefers-color-scheme: dark)").matches);
  root.setAttribute("data-theme", dark ? "dark" : "light");
  if (contrast === "true") root.setAttribute("data-contrast", "high");
  const pct = scale ? Number.parseInt(scale, 10) : NaN;
  if (Number.isFinite(pct) && pct >= 50 && pct <= 200) root.style.setProperty("zoom", `${pct}%`);
}

function button(label: string, title: string, onClick: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.className = "btn-icon";
  b.textContent = label;
  b.title = title;
  b.addEventListener("click", onClick);
  return b;
}

function mount(root: HTMLElement): void {
  const chatId = new URLSearchParams(location.search).get("chat");

  const bar = document.createElement("div");
  bar.className = "app-titlebar";
  const drag = document.createElement("div");
  drag.className = "app-titlebar-drag";
  drag.textContent = "Тарник";
  drag.addEventListener("mousedown", (e) => {
    if (e.button === 0) appWindow.startDragging().catch(() => undefined);
  });
  drag.addEventListener("dblclick", () => appWindow.toggleMaximize().catch(() => undefined));
  bar.append(
    drag,
    button("_", "Свернуть", () => appWindow.minimize().catch(() => undefined)),
    button("□", "Развернуть", () => appWindow.toggleMaximize().catch(() => undefined)),
    button("×", "Закрыть", () => appWindow.close().catch(() => undefined)),
  );

  const main = document.createElement("main");
  main.className = "app-main fade-in";
  const logo = document.createElement("img");
  logo.src = bearIcon;
  logo.alt = "";
  const title = document.createElement("h1");
  title.textContent = chatId ? `Чат ${chatId}` : "Тарник";
  const version = document.createElement("div");
  version.className = "app-version";
  version.id = "app-version";
  main.append(logo, title, version);
  root.replaceChildren(bar, main);

  app
    .version()
    .then((v) => {
      version.textContent = `v${v}`;
      document.documentElement.dataset.shellReady = "true";
    })
    .catch((e) => {
      version.textContent = String(e);
      document.documentElement.dataset.shellReady = "error";
    });
}

// Links that would open a new browsing context go to the system's handler instead; the
// shell refuses such navigation inside its windows anyway.
const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/;
document.addEventListener("click", (e) => {
  const a = (e.target as Element | null)?.closest?.("a");
  if (!a || a.target !== "_blank" || !EXTERNAL.test(a.href)) return;
  e.preventDefault();
  import("./api/shell").then((m) => m.open(a.href)).catch(() => undefined);
});

export function notify(title: string, body: string): Promise<unknown> {
  return import("./api/notification").then((m) => m.sendNotification({ title, body }));
}

applyStoredLook();
const rootEl = document.getElementById("root");
if (rootEl) mount(rootEl);
