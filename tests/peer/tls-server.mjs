// An HTTPS server on loopback whose certificate no trust store knows: a
// self-signed one for 127.0.0.1, made afresh with the openssl command at start.
// For tests that clients refuse it.
//
//   node tls-server.mjs --port 0 --log FILE
//
// Prints "listening <port>" once ready. Every HTTP request that gets through
// the TLS handshake is appended to the log file as one JSON line
// {"method", "path", "headers"} and answered 200 with an empty JSON object.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: { port: { type: 'string', default: '0' }, log: { type: 'string' } },
  strict: true,
});
if (!opt.log) {
  process.stderr.write('tls-server: --log FILE is required\n');
  process.exit(2);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vane-tls-'));
const keyFile = path.join(dir, 'key.pem');
const certFile = path.join(dir, 'cert.pem');
execFileSync('openssl', [
  'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
  '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
  '-keyout', keyFile, '-out', certFile,
], { stdio: 'ignore' });
const credentials = { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) };
fs.rmSync(dir, { recursive: true, force: true });

const server = https.createServer(credentials, (req, res) => {
  fs.appendFileSync(opt.log, `${JSON.stringify({ method: req.method, path: req.url, headers: req.headers })}\n`);
  res.writeHead(200, { 'content-type': 'application/json' }).end('{}');
});
server.listen(Number(opt.port), '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
