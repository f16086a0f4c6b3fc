import { defineConfig } from "@playwright/test";

// Debian's Chromium, never a downloaded browser: the one the build names in TARNIK_CHROMIUM
// (its headless shell where installed), else /usr/bin/chromium. The flags keep it off the
// network, which this machine does not have anyway.
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
];

const artifacts = process.env.TARNIK_ARTIFACT_DIR;

export default defineConfig({
  testDir: "e2e",
  testMatch: /.*\.spec\.ts$/,
  // "harness": every view against the fake page interface. "program": the real program over
  // its browser bridge with the loopback relay (needs the built program; see tests/ui).
  projects: [
    { name: "harness", testIgnore: /program\// },
    { name: "program", testDir: "e2e/program", timeout: 120_000 },
  ],
  globalSetup: "./e2e/page-host.ts",
  workers: Number(process.env.TARNIK_E2E_WORKERS ?? 2),
  timeout: 30_000,
  expect: { timeout: 5_000 },
  fullyParallel: true,
  forbidOnly: true,
  reporter: [["list"]],
  outputDir: artifacts ? `${artifacts}/playwright` : "test-results",
  use: {
    browserName: "chromium",
    locale: "ru-RU",
    timezoneId: "Europe/Moscow",
    viewport: { width: 1200, height: 800 },
    screenshot: "only-on-failure",
    launchOptions: { executablePath: process.env.TARNIK_CHROMIUM || "/usr/bin/chromium", args: CHROMIUM_ARGS },
  },
});
