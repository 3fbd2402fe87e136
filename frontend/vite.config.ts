import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The config runs under Node, whose types the page's type check leaves out.
declare const process: { env: Record<string, string | undefined> };
// "@build/…" names what the build writes for the page into its build folder (scripts/build-frontend).
const generated = process.env.TAMSU_FRONTEND_GENERATED ?? decodeURIComponent(new URL("../build/frontend/generated", import.meta.url).pathname);

// One unminified sheet; the scripts split where a window needs less (the application, the word lists).
// The shell embeds dist/ as it stands.
export default defineConfig({
  plugins: [react()],
  resolve: { alias: { "@build": generated } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssMinify: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // The tests wait for states, never for times; the limit only ends a hung test, and a busy CI machine
    // runs a whole suite far slower than the 5 s default.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
