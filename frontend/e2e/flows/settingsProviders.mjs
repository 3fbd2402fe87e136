// The Providers section and the provider card, in Settings and in the wizard, against a model server on 127.0.0.1.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { passTermsAndConsent, useDefaultFolder } from "../gatesLib.mjs";
import { readyProfile, until } from "../harness.mjs";
import { callsOf, flow, openPage, openSettingsAt } from "../lib.mjs";
import { startProviderServer } from "../providerServer.mjs";

const settingsOf = (p) => JSON.parse(readFileSync(join(p.dir, "settings.json"), "utf8"));
const CARD = ".provider-card";

async function openProviders(ctx, p) {
  const page = await openPage(ctx, p);
  await openSettingsAt(page, "Providers");
  return page;
}


flow("providers: the model list on top; each kind's card shows the default model and base URL the back end uses", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openProviders(ctx, p);
  // The transcription models come first, the AI provider after them.
  const order = await page.$$eval(".settings-section[data-section=Providers] > *", (els) => els.map((e) => e.className || e.tagName));
  assert.ok(order.indexOf("asr-models") < order.indexOf("labeled-field"), order.join(","));
  for (const kind of ["groq", "openai", "anthropic", "lm_studio", "ollama"]) {
    await page.selectOption(".providers__select", kind);
    await page.waitForSelector(`${CARD}[data-provider=${kind}]`);
    const eff = JSON.parse(execFileSync(p.dev, ["llm", "effective", kind, "--profile", p.dir], { env: p.env, encoding: "utf8" }));
    assert.equal(await page.textContent(`${CARD} .provider-card__meta`), `default model: ${eff.model} · ${eff.base_url}`);
    await until(() => settingsOf(p).default_summary_provider === kind, `${kind} stored as the default`);
  }
  await page.selectOption(".providers__select", "");
  await until(() => settingsOf(p).default_summary_provider === null, "None stored");
  assert.equal(await page.$(CARD), null);
});

flow("providers: Ollama tested against a loopback server, then saved with its model and base URL", async (ctx, p) => {
  readyProfile(p);
  const server = await startProviderServer(["llama3.1", "qwen2"]);
  try {
    await p.serve();
    const page = await openProviders(ctx, p);
    await page.selectOption(".providers__select", { label: "Ollama" });
    await page.click(`${CARD} button:has-text("Configure")`);
    await page.fill(".provider-card__base", `${server.url}/v1`);
    await page.click('button:has-text("Test connection & list models →")');
    await page.waitForSelector('.labeled-field__label:text-is("Model (2 available)")');
    assert.equal(await page.inputValue(".provider-card__model"), "llama3.1");
    await page.selectOption(".provider-card__model", "qwen2");
    await page.click(`${CARD} button:has-text("Save")`);
    await page.waitForSelector(`${CARD} button:has-text("Edit")`);
    const row = p.command("list_providers").find((r) => r.name === "ollama");
    assert.equal(row.model, "qwen2");
    assert.equal(row.base_url, `${server.url}/v1`);
    assert.equal(settingsOf(p).default_summary_provider, "ollama");
    assert.equal(await page.textContent(`${CARD} .provider-card__meta`), `model: qwen2 · ${server.url}/v1`);
  } finally {
    await server.close();
  }
});

flow("providers: a typed key reaches the server once; the stored key is used but never shown; Clear key keeps model and base URL", async (ctx, p) => {
  readyProfile(p);
  const server = await startProviderServer(["gpt-a", "gpt-b"]);
  try {
    await p.serve();
    const page = await openProviders(ctx, p);
    const listings = callsOf(page, "list_provider_models");
    const saves = callsOf(page, "set_provider");
    await page.selectOption(".providers__select", "openai");
    // The provider goes by the name the list gives it, in the card and in each step's title.
    assert.equal(await page.$eval(".providers__select", (s) => s.selectedOptions[0].textContent), "OpenAI");
    assert.equal(await page.textContent(`${CARD} strong`), "OpenAI");
    await page.click(`${CARD} button:has-text("Configure")`);
    assert.equal(await page.textContent(`${CARD} .provider-card__title`), "OpenAI — step 1 of 2");
    const test = `${CARD} button:has-text("Test key & list models →")`;
    assert.equal(await page.isDisabled(test), true); // no key stored, none typed
    await page.fill(".provider-card__key", "sk-typed-1");
    await page.fill(".provider-card__base", `${server.url}/v1`);
    await page.click(test);
    await page.waitForSelector('.labeled-field__label:text-is("Model (2 available)")');
    assert.equal(await page.textContent(`${CARD} .provider-card__title`), "OpenAI — step 2 of 2");
    assert.equal(server.seen.at(-1).auth, "Bearer sk-typed-1");
    await page.selectOption(".provider-card__model", "gpt-b");
    await page.click(`${CARD} button:has-text("Save")`);
    await page.waitForSelector(`${CARD} button:has-text("Edit")`);
    assert.equal(saves.at(-1).config.api_key, "sk-typed-1");

    // Editing again: the key field is empty and says a key is stored; the page holds no trace of it.
    await page.click(`${CARD} button:has-text("Edit")`);
    assert.equal(await page.getAttribute(".provider-card__key", "placeholder"), "•••••••• (using stored key)");
    assert.equal(await page.inputValue(".provider-card__key"), "");
    assert.equal(await page.inputValue(".provider-card__base"), `${server.url}/v1`);
    assert.ok(!(await page.content()).includes("sk-typed-1"));
    // A listing without the stored model: the first is chosen, the stored one is reachable by typing it.
    server.setModels(["gpt-c", "gpt-d"]);
    const before = server.seen.length;
    await page.click(`${CARD} button:has-text("Test key & list models →")`);
    await page.waitForSelector('.labeled-field__label:text-is("Model (2 available)")');
    assert.equal(listings.at(-1).apiKey, null);
    assert.equal(server.seen.slice(before).find((r) => r.path.endsWith("/models")).auth, "Bearer sk-typed-1");
    assert.equal(await page.inputValue(".provider-card__model"), "gpt-c");
    await page.fill(".provider-card__custom", "gpt-b");
    assert.deepEqual(await page.$$eval(".provider-card__model option", (o) => o.map((e) => e.textContent)), ["gpt-c", "gpt-d", "gpt-b (custom)"]);
    assert.equal(await page.inputValue(".provider-card__model"), "gpt-b");
    await page.fill(".provider-card__custom", "");
    assert.equal(await page.inputValue(".provider-card__model"), "gpt-c");
    await page.click(`${CARD} button:has-text("Cancel")`);

    await page.click(`${CARD} button:has-text("Edit")`);
    await page.click(`${CARD} button:has-text("Clear key")`);
    await page.waitForSelector(`${CARD} button:has-text("Configure")`);
    assert.deepEqual(saves.at(-1), { provider: "openai", config: { api_key: "", model: "gpt-b", base_url: `${server.url}/v1` } });
    const row = p.command("list_providers").find((r) => r.name === "openai");
    assert.deepEqual([row.has_key, row.model, row.base_url], [false, "gpt-b", `${server.url}/v1`]);
    assert.ok(!readFileSync(join(p.dir, "logs", readdirSync(join(p.dir, "logs"))[0]), "utf8").includes("sk-typed-1"));
  } finally {
    await server.close();
  }
});

flow("wizard: the AI-provider step shows the provider card, and saving it lists the providers again", async (ctx, p) => {
  useDefaultFolder(p);
  const server = await startProviderServer(["llama3.1"]);
  try {
    await p.serve();
    const page = await openPage(ctx, p);
    await passTermsAndConsent(page);
    await page.click('button:has-text("Get started")');
    await page.fill(".wizard-step__name", "Ada");
    await page.click('button:has-text("Continue")');
    await page.click(".vault-card[data-kind=machine]");
    await page.waitForSelector(".wizard-step[data-step=ai-provider]", { timeout: 30000 });
    const lists = callsOf(page, "list_providers");
    await page.click(".wizard-step__providers [data-provider=ollama]");
    await page.click(`.wizard-step__card ${CARD} button:has-text("Configure")`);
    await page.fill(".provider-card__base", `${server.url}/v1`);
    await page.click('button:has-text("Test connection & list models →")');
    await page.waitForSelector('.labeled-field__label:text-is("Model (1 available)")');
    const listed = lists.length;
    // The status the AI features read is asked again once the card is saved, not only when it was picked.
    const statusAfterSave = page.waitForResponse((r) => r.url().endsWith("/ipc/summary_provider_status"));
    await page.click(`${CARD} button:has-text("Save")`);
    await page.waitForSelector(`.wizard-step__card ${CARD} button:has-text("Edit")`);
    assert.ok(lists.length > listed);
    assert.equal((await (await statusAfterSave).json()).state, "Configured");
    assert.equal(p.command("list_providers").find((r) => r.name === "ollama").base_url, `${server.url}/v1`);
  } finally {
    await server.close();
  }
});

flow("providers: each model family says whether it is installed where the program looks, and the command that installs it", async (ctx, p) => {
  readyProfile(p);
  // A resource folder with the search model only, as scripts/download-embeddings leaves it.
  const resources = join(p.root, "resources");
  execFileSync(p.dev, ["test-model", "embedder", join(resources, "models", "embeddings")], { env: p.env });
  for (const v of ["TAMSU_EMBED_DIR", "TAMSU_VOICEPRINT_DIR", "VOXSEG_MODELS_DIR", "TAMSU_VAD_MODEL_DIR"]) delete p.env[v];
  p.env.TAMSU_RESOURCE_DIR = resources;
  await p.serve();
  const page = await openProviders(ctx, p);
  await page.waitForSelector(".model-families [data-family=search]");
  const family = (f) => page.textContent(`.model-families [data-family=${f}]`);
  assert.match(await family("search"), /Search and questions.*Found in the program's own folder\..*Reinstall with scripts\/download-embeddings.*Installed/);
  assert.match(
    await family("known_voices"),
    /Known voices.*Missing model\.onnx\..*Looks in your profile's models folder, this machine's models folder, then the program's own folder\..*Install with scripts\/download-voiceprints\.sh.*Not installed/,
  );
  assert.match(await family("speaker_separation"), /Missing segmentation-3\.0\.onnx, .*Install its segmentation network with scripts\/download-diarization/);
  assert.match(await family("voice_gate"), /It ships with the program: reinstalling the program brings it back\..*Not installed/);
  assert.match(await family("speech"), /Download a model from the list above\..*Not installed/);
  // Where the program looks is said in words; the folders themselves are only in the places' titles.
  assert.doesNotMatch(await page.textContent(".model-families"), new RegExp(p.root.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
});
