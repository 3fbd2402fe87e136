// A model-listing server on 127.0.0.1 for the provider card: answers GET …/models with the given ids and
// POST …/chat/completions with "ok", and records each request with the credential it carried. With
// `holdChats` the chat answers wait until `release()`.
import { createServer } from "node:http";
import { belowPrefix, privatePrefix } from "./privatePrefix.mjs";

export async function startProviderServer(models, { holdChats = false } = {}) {
  const seen = [];
  const state = { models };
  let release;
  const released = holdChats ? new Promise((r) => (release = r)) : Promise.resolve();
  const prefix = privatePrefix();
  const server = createServer((req, res) => {
    const path = belowPrefix(prefix, req, res);
    if (path === null) return;
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      seen.push({ method: req.method, path, auth: req.headers.authorization ?? req.headers["x-api-key"] ?? null });
      res.setHeader("Content-Type", "application/json");
      if (req.method === "GET" && path.endsWith("/models")) res.end(JSON.stringify({ data: state.models.map((id) => ({ id })) }));
      else if (req.method === "POST" && path.endsWith("/chat/completions"))
        void released.then(() => res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "ok" } }] })));
      else {
        res.statusCode = 404;
        res.end("{}");
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}${prefix}`,
    seen,
    setModels: (m) => (state.models = m),
    release: () => release?.(),
    close: () => {
      release?.();
      return new Promise((r) => server.close(r));
    },
  };
}

/** The server for a flow's profile: closed when the profile's clean-up stops what the flow started. */
export async function providerServerFor(p, models) {
  const server = await startProviderServer(models);
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await stop();
    await server.close();
  };
  return server;
}
