// A loopback server a flow makes answers that flow alone. Ports are shared by every test on the
// machine: one freed by another test's server is soon ours, and that test's late retries would reach
// us. So each server lives below a random path prefix that only its own address carries.
import { randomBytes } from "node:crypto";

export const privatePrefix = () => `/t-${randomBytes(8).toString("hex")}`;

/**
 * The request's URL with `prefix` taken off ("/" for the prefix itself), or null when it does not
 * carry it: such a request is answered 421 here and must be counted nowhere.
 */
export function belowPrefix(prefix, req, res) {
  const url = req.url ?? "";
  if (url.startsWith(prefix)) {
    const rest = url.slice(prefix.length);
    if (rest === "" || rest.startsWith("?")) return `/${rest}`;
    if (rest.startsWith("/")) return rest;
  }
  res.writeHead(421, { "Content-Type": "text/plain" }).end("this server belongs to another test");
  return null;
}
