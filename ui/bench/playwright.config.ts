import { defineConfig } from "@playwright/test";
import base from "../playwright.config";

// The page benchmark: one worker, so the figures are not shared with a second browser.
export default defineConfig({
  ...base,
  projects: undefined,
  testDir: ".",
  testMatch: /.*\.bench\.ts$/,
  globalSetup: "../e2e/page-host.ts",
  workers: 1,
  fullyParallel: false,
  timeout: 180_000,
  reporter: [["line"]],
  // Next to the page tests' results (ignored there), not in a directory of its own here.
  outputDir: process.env.TARNIK_ARTIFACT_DIR ? base.outputDir : "../test-results/bench",
});
