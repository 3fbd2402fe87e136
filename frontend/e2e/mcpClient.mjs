// The MCP SDK's own client against a Tamsu MCP endpoint over the Streamable HTTP transport.
//   node mcpClient.mjs URL TOKEN tools            prints the tools/list result as JSON
//   node mcpClient.mjs URL TOKEN call TOOL JSON   prints the tools/call result as JSON
// A failure prints {"error", "status"} on standard error (status: the HTTP status when there was one)
// and exits 1. Also importable: connect(url, token) answers a connected Client.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { pathToFileURL } from 'node:url';

export async function connect(url, token) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'tamsu-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// The HTTP status behind an SDK failure, when it carries one.
export function httpStatus(error) {
  if (error instanceof StreamableHTTPError && typeof error.code === 'number') return error.code;
  const found = /\b([1-5]\d\d)\b/.exec(String(error?.message ?? ''));
  return found ? Number(found[1]) : null;
}

async function main(argv) {
  const [url, token, verb, tool, json] = argv;
  if (!url || token === undefined || !['tools', 'call'].includes(verb) || (verb === 'call' && !tool)) {
    process.stderr.write('usage: mcpClient.mjs URL TOKEN tools | URL TOKEN call TOOL JSON\n');
    return 2;
  }
  let client;
  try {
    client = await connect(url, token);
    const result = verb === 'tools' ? await client.listTools() : await client.callTool({ name: tool, arguments: JSON.parse(json ?? '{}') });
    process.stdout.write(JSON.stringify(result) + '\n');
    return 0;
  } catch (error) {
    process.stderr.write(JSON.stringify({ error: String(error?.message ?? error), status: httpStatus(error) }) + '\n');
    return 1;
  } finally {
    await client?.close().catch(() => {});
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) process.exitCode = await main(process.argv.slice(2));
