// A local MCP server with a free and a paid tool, over HTTP+SSE, for the demo
// and the tests. Built on the official MCP TypeScript SDK (Server and
// SSEServerTransport); payments are verified with ethers (lib/payments.mjs)
// and never settled on a chain.
//
//   node paid-server.mjs --port 4022 [options]
//
// Listens on 127.0.0.1 (GET /sse, POST /messages?sessionId=...) and prints
// the line "listening <port>" once ready (--port 0 picks a free port), then
// "cancelled <JSON>" for each "notifications/cancelled" received: its params
// and the "method" of the request they name.
//
// Tools: "ping" (free, answers "pong") and "get_weather" (paid, argument
// "city"). An unpaid call of a paid tool gets an error result carrying a
// payment demand; a call with a payment under params._meta["ruvo/payment"]
// is verified and answered with the weather and a receipt under the result's
// _meta["ruvo/payment-response"], or with an error result naming the failure.
//
// Options (defaults are the programs' own settings):
//   --network ID          network of the demand (eip155:68101)
//   --asset ADDR          token (0x3c9d2e8f1a4b6c0d7e5f9a2b8c1d3e6f0a4b7c92)
//   --token-name NAME     EIP-712 domain name of the token (USDC)
//   --token-version V     EIP-712 domain version of the token (2)
//   --proxy ADDR          Permit2 spender (0x4a2b7c9d1e3f5a6b8c0d2e4f6a8b0c1d3e5f7a93)
//   --pay-to ADDR         recipient (0x5a1f3e7b9c2d4e6f8a0b1c3d5e7f9a2b4c6d8e0f)
//   --amount N            price in the token's smallest units (10000)
//   --demand-in text|structured   the demand as JSON in a text item (default) or as structuredContent
//   --permit2             "extra" asks for "assetTransferMethod": "permit2"
//   --accepts-count N     offer N ways to pay; entry i (from 0) asks amount * (i + 1)
//   --no-receipt          answer paid calls without a receipt
//   --empty-transaction   the receipt's "transaction" is ""
//   --fail-settlement     verified payments still fail: error result, receipt with success false
//   --charge-ping         "ping" is paid too
//   --empty-ping          "ping" answers with no content items
//   --no-tools            "tools/list" lists no tools (the tools still answer calls)
//   --demand-network ID   the demand names this network instead of --network
//   --log FILE            append {"name","arguments","_meta"} as one JSON line per tools/call received
//   --texts FILE          a JSON object whose members replace texts the client shows (for tests of
//                         hostile text); each is optional:
//       "descriptions"       {tool name: description} of ping and get_weather
//       "extraTools"         [{name, description}] listed after them (calls of them are refused)
//       "ping", "weather"    the answers of ping and of a paid get_weather
//       "asset"              the demand's asset text; the client then pays with the network's
//                            default token, and the payment is checked against --asset
//       "transaction", "network"   the receipt's
//       "error"              calls of ping and get_weather get a JSON-RPC error with this message
//   --test-tools          also list the tools the client's tests use: echo, mixed, big, ping_client, described,
//                         empty_objects
//   --odd-values          also list a tool "odd" whose schema holds numbers beyond a double (1e400,
//                         -1e400, a 5,000-digit integer) and whose description holds invalid UTF-8
//                         and an unpaired surrogate escape; that answer is written as raw bytes,
//                         since JSON.stringify writes none of these
//   --fault KIND          misbehave (for failure tests); calls of the test tools are never affected:
//       none                 (default)
//       http500, http404     GET /sse answers with that status
//       wrong-content-type   GET /sse answers 200 with a JSON body
//       no-endpoint          the event stream never sends its endpoint event
//       foreign-endpoint     the endpoint event names another origin
//       malformed-jsonrpc    a call of ping or get_weather gets a message event that is not JSON
//       stop-answering       calls of ping or get_weather are never answered
//       drop-stream-on-call  a call of ping or get_weather ends the event stream
//       exit-after-demand    the process exits right after sending a payment demand; a paid
//                            call that arrives before it is gone is never answered
import fs from 'node:fs';
import http from 'node:http';
import { parseArgs } from 'node:util';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import {
  CallToolRequestSchema, ErrorCode, ListToolsRequestSchema, McpError,
} from '@modelcontextprotocol/sdk/types.js';

const FAULTS = ['none', 'http500', 'http404', 'wrong-content-type', 'no-endpoint', 'foreign-endpoint',
  'malformed-jsonrpc', 'stop-answering', 'drop-stream-on-call', 'exit-after-demand'];
const MAX_BODY_BYTES = 4 << 20;

const { values: opt } = parseArgs({
  options: {
    port: { type: 'string', default: '4022' },
    network: { type: 'string', default: 'eip155:68101' },
    asset: { type: 'string', default: '0x3c9d2e8f1a4b6c0d7e5f9a2b8c1d3e6f0a4b7c92' },
    'token-name': { type: 'string', default: 'USDC' },
    'token-version': { type: 'string', default: '2' },
    proxy: { type: 'string', default: '0x4a2b7c9d1e3f5a6b8c0d2e4f6a8b0c1d3e5f7a93' },
    'pay-to': { type: 'string', default: '0x5a1f3e7b9c2d4e6f8a0b1c3d5e7f9a2b4c6d8e0f' },
    amount: { type: 'string', default: '10000' },
    'demand-in': { type: 'string', default: 'text' },
    permit2: { type: 'boolean', default: false },
    'accepts-count': { type: 'string', default: '1' },
    'no-receipt': { type: 'boolean', default: false },
    'empty-transaction': { type: 'boolean', default: false },
    'fail-settlement': { type: 'boolean', default: false },
    'charge-ping': { type: 'boolean', default: false },
    'empty-ping': { type: 'boolean', default: false },
    'no-tools': { type: 'boolean', default: false },
    'demand-network': { type: 'string' },
    log: { type: 'string' },
    texts: { type: 'string' },
    'test-tools': { type: 'boolean', default: false },
    'odd-values': { type: 'boolean', default: false },
    fault: { type: 'string', default: 'none' },
  },
  strict: true,
});

function usage(message) {
  process.stderr.write(`paid-server: ${message}\n`);
  process.exit(2);
}
const port = Number(opt.port);
const acceptsCount = Number(opt['accepts-count']);
if (!Number.isInteger(port) || port < 0 || port > 65535) usage(`invalid --port ${opt.port}`);
if (!Number.isInteger(acceptsCount) || acceptsCount < 1) usage(`invalid --accepts-count ${opt['accepts-count']}`);
if (!/^[0-9]+$/.test(opt.amount)) usage(`invalid --amount ${opt.amount}`);
if (!['text', 'structured'].includes(opt['demand-in'])) usage(`invalid --demand-in ${opt['demand-in']}`);
if (!FAULTS.includes(opt.fault)) usage(`invalid --fault ${opt.fault}; one of ${FAULTS.join(', ')}`);

const texts = opt.texts === undefined ? {} : JSON.parse(fs.readFileSync(opt.texts, 'utf8'));

// ---- payments ----

const offersOf = (asset) => Array.from({ length: acceptsCount }, (_, i) => ({
  scheme: 'exact',
  network: opt['demand-network'] ?? opt.network,
  asset,
  amount: (BigInt(opt.amount) * BigInt(i + 1)).toString(),
  payTo: opt['pay-to'],
  maxTimeoutSeconds: 60,
  extra: {
    name: opt['token-name'],
    version: opt['token-version'],
    ...(opt.permit2 ? { assetTransferMethod: 'permit2' } : {}),
  },
}));
const offers = offersOf(opt.asset);
const demanded = texts.asset === undefined ? offers : offersOf(texts.asset);

const textResult = (text, extra = {}) => ({ content: [{ type: 'text', text }], ...extra });

function demandResult(tool) {
  const demand = {
    ruvoVersion: 2,
    error: `Payment required to use ${tool}`,
    resource: { url: `mcp://tool/${tool}`, description: `The ${tool} tool`, mimeType: 'text/plain' },
    accepts: demanded,
  };
  if (opt.fault === 'exit-after-demand') setTimeout(() => process.exit(0), 100);
  return opt['demand-in'] === 'structured'
    ? textResult(demand.error, { structuredContent: demand, isError: true })
    : textResult(JSON.stringify(demand), { isError: true });
}

let paymentsModule;
async function settle(payment, answer) {
  // The time the payment arrived: loading the modules may take a while on a busy machine.
  const now = BigInt(Math.floor(Date.now() / 1000));
  paymentsModule ??= Promise.all([import('./lib/payments.mjs'), import('ethers')]);
  const [{ verifyPayment }, { keccak256 }] = await paymentsModule;
  // A demand that named its token by other text is checked as if it had named --asset.
  const checked = texts.asset === undefined || typeof payment?.accepted !== 'object'
    ? payment : { ...payment, accepted: { ...payment.accepted, asset: opt.asset } };
  const verdict = verifyPayment(checked, offers, { spender: opt.proxy, now });
  const network = verdict.offer?.network ?? offers[0].network;
  const withReceipt = (result, receipt) => (opt['no-receipt'] ? result : { ...result, _meta: { 'ruvo/payment-response': receipt } });
  if (!verdict.ok) {
    return withReceipt(textResult(`Payment verification failed: ${verdict.reason}: ${verdict.message}`, { isError: true }), {
      success: false, errorReason: verdict.reason, errorMessage: verdict.message, transaction: '', network,
      ...(verdict.payer ? { payer: verdict.payer } : {}),
    });
  }
  if (opt['fail-settlement']) {
    return withReceipt(textResult('Payment settlement failed', { isError: true }), {
      success: false, errorReason: 'settlement_failed', errorMessage: 'the transfer was not executed',
      transaction: '', network, payer: verdict.payer,
    });
  }
  const transaction = texts.transaction ?? (opt['empty-transaction'] ? '' : keccak256(payment.payload.signature));
  return withReceipt(textResult(answer), {
    success: true, transaction, network: texts.network ?? network, payer: verdict.payer,
  });
}

// ---- tools ----

const paidNote = ' (paid tool: requires payment)';
const TOOLS = [
  {
    name: 'ping',
    description: texts.descriptions?.ping ?? `Answers pong${opt['charge-ping'] ? paidNote : ''}`,
    inputSchema: { type: 'object', properties: {} },
  },
  {
    name: 'get_weather',
    description: texts.descriptions?.get_weather ?? `Get the current weather for a city${paidNote}`,
    inputSchema: {
      type: 'object',
      properties: { city: { type: 'string', description: 'Name of the city' } },
      required: ['city'],
    },
  },
];
const TEST_TOOLS = [
  { name: 'echo', description: 'Answers with the request it received' },  // deliberately without inputSchema
  { name: 'mixed', description: 'Answers with a text, an image and a text item', inputSchema: { type: 'object' } },
  {
    name: 'big',
    description: 'Answers with a text of the given size',
    inputSchema: { type: 'object', properties: { bytes: { type: 'number' } } },
  },
  { name: 'ping_client', description: 'Pings the client before answering', inputSchema: { type: 'object' } },
  {
    // Listed only: a schema whose text a rewrite would change (member order,
    // a line separator, a backspace escape).
    name: 'described',
    description: 'Has an input schema with unsorted members and unusual text',
    inputSchema: {
      type: 'object',
      properties: { when: { type: 'string', format: 'date-time', description: 'Zeit\u2028und Ort\b', default: 'bientôt' } },
      required: ['when'],
      additionalProperties: false,
    },
  },
  {
    name: 'empty_objects',
    description: 'Answers with a result whose member "x" lists empty objects, the given number of bytes in all',
    inputSchema: { type: 'object', properties: { bytes: { type: 'number' } } },
  },
];

// The "odd" tool of --odd-values: each "@@name@@" (with its quotes when it
// stands for a number) becomes the raw bytes of ODD_BYTES in the answer.
const ODD_TOOL = {
  name: 'odd',
  description: 'Odd values: @@bytes@@ and @@surrogate@@',
  inputSchema: {
    type: 'object',
    properties: { n: { type: 'number', maximum: '@@huge@@', minimum: '@@tiny@@', multipleOf: '@@digits@@' } },
  },
};
const ODD_BYTES = {
  '"@@huge@@"': '1e400',
  '"@@tiny@@"': '-1e400',
  '"@@digits@@"': '9'.repeat(5000),
  '@@bytes@@': Buffer.from([0xff, 0xfe, 0xc3]),
  '@@surrogate@@': '\\ud800',
};

// Writes `message` as one event, its placeholders replaced by their bytes.
function writeOdd(res, message) {
  const parts = JSON.stringify(message).split(/("@@\w+@@"|@@\w+@@)/);
  const bytes = parts.map((part) => Buffer.from(ODD_BYTES[part] ?? part));
  res.write(Buffer.concat([Buffer.from('event: message\ndata: '), ...bytes, Buffer.from('\n\n')]));
}
const never = () => new Promise(() => {});

async function callTool(conn, server, request, extra) {
  const { name, arguments: args = {}, _meta: meta } = request.params;
  const payment = meta?.['ruvo/payment'];
  if (name === 'ping' || name === 'get_weather') {
    switch (opt.fault) {
      case 'stop-answering': return never();
      case 'drop-stream-on-call': conn.res.end(); return never();
      case 'exit-after-demand': if (payment !== undefined) return never(); break;
      case 'malformed-jsonrpc':
        conn.res.write('event: message\ndata: {"jsonrpc":"2.0","id": this is not JSON\n\n');
        return never();
      default: break;
    }
    if (texts.error !== undefined) throw Object.assign(new Error(texts.error), { code: ErrorCode.InternalError });
    const pong = texts.ping ?? 'pong';
    if (name === 'ping' && opt['empty-ping']) return { content: [] };
    if (name === 'ping' && !opt['charge-ping']) return textResult(pong);
    if (name === 'get_weather' && typeof args.city !== 'string') {
      return textResult('Invalid arguments: "city" must be a string', { isError: true });
    }
    if (payment === undefined) return demandResult(name);
    return settle(payment, name === 'ping' ? pong : texts.weather ?? `Weather in ${args.city}: sunny, 22°C`);
  }
  if (!opt['test-tools']) throw new McpError(ErrorCode.InvalidParams, `Unknown tool: ${name}`);
  switch (name) {
    case 'echo': {
      const raw = conn.rawRequests.get(extra.requestId) ?? '';
      conn.rawRequests.delete(extra.requestId);
      return textResult(raw, { structuredContent: { arguments: args, _meta: meta ?? null }, ...(meta ? { _meta: meta } : {}) });
    }
    case 'mixed':
      return {
        content: [
          { type: 'text', text: 'first' },
          { type: 'image', data: 'aGVsbG8=', mimeType: 'image/png' },
          { type: 'text', text: 'second' },
        ],
      };
    case 'big': return textResult('x'.repeat(Number(args.bytes ?? 0)));
    case 'ping_client':
      await server.sendLoggingMessage({ level: 'info', data: 'about to ping the client' });
      await server.ping();
      return textResult('client answered ping');
    case 'empty_objects': {
      // Written as it is: as JavaScript objects, millions of them would weigh on the server.
      const head = `{"jsonrpc":"2.0","id":${JSON.stringify(extra.requestId)},"result":{"content":[],"x":[`;
      const count = Math.max(1, Math.floor((Number(args.bytes ?? 0) - head.length - 4) / 3));
      conn.res.write(`event: message\ndata: ${head}${'{},'.repeat(count - 1)}{}]}}\n\n`);
      return never();
    }
    default: throw new McpError(ErrorCode.InvalidParams, `Unknown tool: ${name}`);
  }
}

function newServer(conn) {
  const server = new Server({ name: 'paid-server', version: '1.0.0' }, { capabilities: { tools: {}, logging: {} } });
  const listed = opt['no-tools'] ? [] : [...TOOLS, ...(texts.extraTools ?? []), ...(opt['test-tools'] ? TEST_TOOLS : []),
    ...(opt['odd-values'] ? [ODD_TOOL] : [])];
  server.setRequestHandler(ListToolsRequestSchema, () => ({ tools: listed }));
  server.setRequestHandler(CallToolRequestSchema, (request, extra) => callTool(conn, server, request, extra));
  return server;
}

// ---- HTTP ----

const connections = new Map();  // sessionId -> {transport, res, rawRequests, methods}

function openStream(req, res) {
  switch (opt.fault) {
    case 'http500': res.writeHead(500, { 'content-type': 'text/plain' }).end('internal error'); return;
    case 'http404': res.writeHead(404, { 'content-type': 'text/plain' }).end('not found'); return;
    case 'wrong-content-type':
      res.writeHead(200, { 'content-type': 'application/json' }).end('{"hello":"world"}');
      return;
    case 'no-endpoint':
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.write(': no endpoint will follow\n\n');
      return;
    case 'foreign-endpoint':
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.write('event: endpoint\ndata: http://example.invalid/messages?sessionId=foreign\n\n');
      return;
    default: break;
  }
  const transport = new SSEServerTransport('/messages', res);
  if (opt['odd-values']) {
    const send = transport.send.bind(transport);
    transport.send = async (message) => (message.result?.tools ? writeOdd(res, message) : send(message));
  }
  const conn = { transport, res, rawRequests: new Map(), methods: new Map() };
  connections.set(transport.sessionId, conn);
  res.on('close', () => connections.delete(transport.sessionId));
  newServer(conn).connect(transport).catch((e) => process.stderr.write(`paid-server: ${e.stack}\n`));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) reject(new Error('body too large'));
      else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function postMessage(req, res, url) {
  const conn = connections.get(url.searchParams.get('sessionId'));
  if (!conn) {
    res.writeHead(404, { 'content-type': 'text/plain' }).end('unknown session');
    return;
  }
  let raw;
  try {
    raw = await readBody(req);
  } catch (e) {
    res.writeHead(413, { 'content-type': 'text/plain' }).end(e.message);
    return;
  }
  let message;
  try { message = JSON.parse(raw); } catch { /* the transport answers 400 */ }
  if (message?.method === 'tools/call') {
    const { name, arguments: args, _meta: meta } = message.params ?? {};
    if (opt.log) fs.appendFileSync(opt.log, `${JSON.stringify({ name, arguments: args, _meta: meta })}\n`);
    if (opt['test-tools'] && name === 'echo') conn.rawRequests.set(message.id, raw);
  } else if (message?.method === 'notifications/cancelled') {
    const method = conn.methods.get(message.params?.requestId);
    process.stdout.write(`cancelled ${JSON.stringify({ method, ...message.params })}\n`);
  }
  if (message?.id !== undefined && typeof message.method === 'string') conn.methods.set(message.id, message.method);
  await conn.transport.handlePostMessage(req, res, message ?? raw);
}

const httpServer = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (req.method === 'GET' && url.pathname === '/sse') {
    openStream(req, res);
  } else if (req.method === 'POST' && url.pathname === '/messages') {
    postMessage(req, res, url).catch((e) => {
      if (!res.headersSent) res.writeHead(500).end(String(e));
    });
  } else {
    res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
  }
});

httpServer.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening ${httpServer.address().port}\n`);
});
