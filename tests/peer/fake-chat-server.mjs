// A scripted stand-in for the chat-completions API, for tests.
//
//   node fake-chat-server.mjs --port 0 --script FILE --record FILE
//
// Prints "listening <port>" once ready (loopback only). Each POST to
// /v1/chat/completions or /chat/completions gets the next entry of the script,
// a JSON array whose entries are either
//   {"reply": {...assistant message...}}  a 200 chat.completion with that message as its one choice
//   {"status": N, "body": <JSON or text>}  that status and body; a text body is sent as it is
//   {"status": N, "hex": "<hex digits>"}   that status and these bytes as the body (any bytes,
//                                          well-formed UTF-8 or not)
//     optional "cut": K  the headers announce the whole body but only its first K bytes are
//                        sent before the connection is dropped (a truncated reply)
// In a "body", every "{{authorization}}" is replaced by the request's Authorization
// header, for a server that echoes the credentials it received.
// When the script runs out, the answer is a 500 with an error body. Every
// request is appended to the record file as one JSON line:
//   {"method", "path", "headers", "body": <parsed JSON or null>, "raw": <body text>}
import fs from 'node:fs';
import http from 'node:http';

function option(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing ${name}`);
  return process.argv[i + 1];
}

const port = Number(option('--port'));
const script = JSON.parse(fs.readFileSync(option('--script'), 'utf8'));
const recordFile = option('--record');
let served = 0;

function send(res, status, body, cut) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': bytes.length });
  if (cut === undefined) res.end(bytes);
  else res.write(bytes.subarray(0, cut), () => res.destroy());
}

function errorBody(message, type) {
  return { error: { message, type, param: null, code: null } };
}

function completion(message, model) {
  served += 1;
  return {
    id: `chatcmpl-fake-${served}`,
    object: 'chat.completion',
    created: Math.floor(Date.now() / 1000),
    model: model ?? 'gpt-4o',
    choices: [{
      index: 0,
      message,
      logprobs: null,
      finish_reason: message.tool_calls?.length ? 'tool_calls' : 'stop',
    }],
    usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
  };
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = null;
    try { body = JSON.parse(raw); } catch { /* recorded as null */ }
    fs.appendFileSync(recordFile, JSON.stringify({
      method: req.method, path: req.url, headers: req.headers, body, raw,
    }) + '\n');

    const path = req.url.split('?')[0];
    if (req.method !== 'POST' || (path !== '/v1/chat/completions' && path !== '/chat/completions')) {
      send(res, 404, errorBody(`no route for ${req.method} ${path}`, 'invalid_request_error'));
      return;
    }
    const entry = script.shift();
    if (entry === undefined) {
      send(res, 500, errorBody('fake chat server: the script has no more replies', 'server_error'));
    } else if ('reply' in entry) {
      send(res, 200, completion(entry.reply, body?.model));
    } else if ('hex' in entry) {
      send(res, entry.status ?? 200, Buffer.from(entry.hex, 'hex'), entry.cut);
    } else {
      const reply = entry.body ?? '';
      const text = typeof reply === 'string' ? reply : JSON.stringify(reply);
      send(res, entry.status ?? 200, text.replaceAll('{{authorization}}', req.headers.authorization ?? ''), entry.cut);
    }
  });
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
