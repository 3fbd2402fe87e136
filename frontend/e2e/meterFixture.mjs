// Serves the meters' fixture page on the bridge's own origin, so its calls and events reach the real
// back end through the run's token. The page is bundled once per process from e2e/fixtures/meters.tsx.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { build } from "vite";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "..");
let bundle = null;
const routed = new WeakSet();

async function bundleFixture() {
  const result = await build({
    configFile: false,
    root: frontend,
    logLevel: "silent",
    plugins: [react()],
    build: {
      write: false,
      minify: false,
      cssCodeSplit: false,
      assetsInlineLimit: 0,
      rollupOptions: { input: join(frontend, "e2e/fixtures/meters.tsx"), output: { inlineDynamicImports: true } },
    },
  });
  const out = (Array.isArray(result) ? result[0] : result).output;
  const js = out.find((o) => o.type === "chunk" && o.isEntry).code;
  const css = out.filter((o) => o.type === "asset" && o.fileName.endsWith(".css")).map((o) => String(o.source)).join("\n");
  return { js, css };
}

/** Routes /meter-fixture on the profile's origin within this browser context; answers the page address. */
export async function routeMeterFixture(ctx, p) {
  bundle ??= await bundleFixture();
  const base = `${p.origin}/meter-fixture`;
  const address = (query) => `${base}?window=main&${query}#token=${p.token}`;
  if (routed.has(ctx)) return address;
  routed.add(ctx);
  await ctx.route(`${base}.js`, (r) => r.fulfill({ contentType: "text/javascript", body: bundle.js }));
  await ctx.route(`${base}.css`, (r) => r.fulfill({ contentType: "text/css", body: bundle.css }));
  await ctx.route(new RegExp(`^${base.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\?`), (r) =>
    r.fulfill({
      contentType: "text/html",
      body: `<!doctype html><html><head><link rel="stylesheet" href="/meter-fixture.css"></head><body><div id="root"></div><script type="module" src="/meter-fixture.js"></script></body></html>`,
    }),
  );
  return address;
}
