// Debian's headless Chromium for the browser tests in this folder, driven by playwright-core
// from ui/ (TARNIK_UI_DIR). The build names the browser in TARNIK_CHROMIUM (the headless shell
// where it is installed).
import { createRequire } from "node:module";

const require = createRequire(process.env.TARNIK_UI_DIR + "/package.json");
const { chromium } = require("playwright-core");

// `args`: more switches (a call test's fake camera and microphone).
export function launchChromium(args = []) {
  return chromium.launch({
    executablePath: process.env.TARNIK_CHROMIUM || "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", ...args],
  });
}
