import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// One unminified sheet; the scripts split where a window needs less (the application, the word lists).
// The shell embeds dist/ as it stands.
export default defineConfig({
  plugins: [react()],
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
  },
});
