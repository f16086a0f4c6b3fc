import { defineConfig } from "@playwright/test";

// Debian's Chromium, never a downloaded browser: the one the build names in TARNIK_CHROMIUM
// (its headless shell where installed), else /usr/bin/chromium. The flags keep it off the
// network, which this machine does not have anyway.
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  // The fake camera at 15 frames a second: the call tests encode and decode it in software
  // in two pages at once, and the pictures they check need no more.
  "--use-fake-device-for-media-stream=fps=15", "--use-fake-ui-for-media-stream",
];

// The files whose pages hold real peer connections with the fake camera: one of them at a
// time, so that two pairs of video encoders never share a small machine (beside it the other
// worker runs the rest of the harness files).
const CALL_FILES = /(^|\/)(calls|meeting)\.spec\.ts$/;

const artifacts = process.env.TARNIK_ARTIFACT_DIR;

export default defineConfig({
  testDir: "e2e",
  testMatch: /.*\.spec\.ts$/,
  // "harness": every view against the fake page interface ("harness-calls": its files with real
  // peer connections, one at a time). "program": the real program over
  // its browser bridge with the loopback relay (needs the built program; see tests/ui).
  projects: [
    { name: "harness", testIgnore: [/program\//, CALL_FILES] },
    { name: "harness-calls", testMatch: CALL_FILES, testIgnore: /program\//, workers: 1 },
    { name: "program", testDir: "e2e/program", timeout: 120_000 },
  ],
  globalSetup: "./e2e/page-host.ts",
  workers: Number(process.env.TARNIK_E2E_WORKERS ?? 2),
  timeout: 30_000,
  // A bound, not a pace: a passing check returns as soon as it holds; a 2-core machine busy
  // with two browsers can take several seconds to draw a first screen.
  expect: { timeout: 15_000 },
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
