// Serves a fixture page on the bridge's own origin, so its calls and events reach the real back end
// through the run's token. Each page is bundled once per process from e2e/fixtures/NAME.tsx.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { build } from "vite";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "..");
const bundles = new Map();
const routed = new WeakMap();

async function bundleFixture(name) {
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
      rollupOptions: { input: join(frontend, `e2e/fixtures/${name}.tsx`), output: { inlineDynamicImports: true } },
    },
  });
  const out = (Array.isArray(result) ? result[0] : result).output;
  const js = out.find((o) => o.type === "chunk" && o.isEntry).code;
  const css = out.filter((o) => o.type === "asset" && o.fileName.endsWith(".css")).map((o) => String(o.source)).join("\n");
  return { js, css };
}

/** Routes /NAME-fixture on the profile's origin within this browser context; answers the page address. */
export async function routeFixture(ctx, p, name) {
  if (!bundles.has(name)) bundles.set(name, await bundleFixture(name));
  const bundle = bundles.get(name);
  const base = `${p.origin}/${name}-fixture`;
  const address = (query, label = "main") => `${base}?window=${label}&${query}#token=${p.token}`;
  const names = routed.get(ctx) ?? new Set();
  routed.set(ctx, names);
  if (names.has(name)) return address;
  names.add(name);
  await ctx.route(`${base}.js`, (r) => r.fulfill({ contentType: "text/javascript", body: bundle.js }));
  await ctx.route(`${base}.css`, (r) => r.fulfill({ contentType: "text/css", body: bundle.css }));
  await ctx.route(new RegExp(`^${base.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\?`), (r) =>
    r.fulfill({
      contentType: "text/html",
      body: `<!doctype html><html><head><link rel="stylesheet" href="/${name}-fixture.css"></head><body><div id="root"></div><script type="module" src="/${name}-fixture.js"></script></body></html>`,
    }),
  );
  return address;
}

export const routeMeterFixture = (ctx, p) => routeFixture(ctx, p, "meters");

/** Opens fixture NAME with QUERY in a new page of the context and waits until it has drawn. */
export async function openFixturePage(ctx, p, name, query) {
  const url = await routeFixture(ctx, p, name);
  const page = await ctx.newPage();
  page.on("pageerror", (e) => console.error("[fixture] page error:", e.message));
  await page.goto(url(query));
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  return page;
}
