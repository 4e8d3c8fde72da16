// The table that bench/compare.sh prints: every figure of its run, the ratios
// between them and the targets they are held to.
//   node bench/report.mjs WORK_DIR
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const dir = process.argv[2];
const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');
// "name value..." lines as {name: [values]}.
const fields = (name) => Object.fromEntries(read(name).trim().split('\n').map((line) => {
  const [key, ...values] = line.trim().split(/\s+/);
  return [key, values.map(Number)];
}));
const nanos = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
// Google Benchmark's JSON: real time in ns by benchmark name.
const benchTimes = (name) => Object.fromEntries(JSON.parse(read(name)).benchmarks
  .filter((b) => !b.error_occurred)
  .map((b) => [b.name, b.real_time * nanos[b.time_unit]]));

const rows = [];
let missed = 0;
const row = (item, figure, value, ratio = '', target = '', met = undefined) => {
  if (met === false) ++missed;
  rows.push([item, figure, value, ratio, target, met === undefined ? '' : met ? 'met' : 'MISSED']);
};
const fmt = (x, digits = 2) => x.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
const perSecond = (ns) => `${fmt(1e9 / ns, 0)} /s`;
const micros = (us) => (us >= 1000 ? `${fmt(us / 1000)} ms` : `${fmt(us, 1)} µs`);
const mib = (kb) => `${fmt(kb / 1024, 1)} MiB`;

// 1. Signing against the bare secp256k1 signature (fastest repetition of each).
const signing = benchTimes('signing.json');
const bare = signing.BM_BareSignRecoverable_min;
const typed = signing.BM_SignTypedDataTransferWithAuthorization_min;
row('1', 'bare secp256k1_ecdsa_sign_recoverable (the limit)', perSecond(bare), '1.00');
row('1', 'SignTypedData, TransferWithAuthorization', perSecond(typed), fmt(bare / typed), '>= 0.80 of limit',
  bare / typed >= 0.8);
for (const [name, label] of [['eip3009', 'EIP-3009'], ['permit2', 'Permit2']]) {
  const t = signing[`benchCreatePaymentPayload/${name}_min`];
  row('1', `CreatePaymentPayload, ${label}`, perSecond(t), fmt(bare / t), '>= 0.75 of limit', bare / t >= 0.75);
}

// 2. The same signing with the Node peers.
const peers = fields('peers.txt');
const ours = 1e9 / typed;
for (const [name, [rate]] of Object.entries(peers)) {
  row('2', `${name} signTypedData, same message`, `${fmt(rate, 0)} /s`, `ours/${name} ${fmt(ours / rate, 1)}`);
}
const fastest = Math.max(...Object.values(peers).map(([rate]) => rate));
row('2', 'SignTypedData vs the faster peer', '', fmt(ours / fastest, 1), '>= 10', ours / fastest >= 10);

// 3. Paid calls over loopback.
const paid = fields('paid.txt');
const node = fields('node_paid.txt');
row('3', 'paid call end to end, median (2 round trips)', micros(paid.paid_call_us[0]));
row('3', 'two free calls on the same session, median', micros(paid.two_free_calls_us[0]),
  `paid - free ${micros(paid.paid_call_us[0] - paid.two_free_calls_us[0])}`);
row('3', '  of that, server CPU verifying each payment', micros(paid.server_cpu_per_paid_us?.[0] ?? NaN), 'the server\'s');
row('3', 'client time a payment adds beyond the round trips', micros(paid.payment_client_us[0]),
  `free calls: ${micros(paid.round_trip_client_us[0])}`, '<= 1 ms median', paid.payment_client_us[0] <= 1000);
row('3', '  of that, building and signing the payment', micros(paid.payment_signing_us[0]));
row('3', 'client CPU (user+sys) per two free calls, vane', micros(paid.cpu_per_two_free_us[0]));
row('3', 'client CPU (user+sys) per paid call, vane', micros(paid.cpu_per_paid_call_us[0]));
const cpuRatio = paid.cpu_per_paid_call_us[0] / node.cpu_per_paid_call_us[0];
row('3', 'client CPU per paid call, Node (MCP SDK + viem)', micros(node.cpu_per_paid_call_us[0]),
  `vane/Node ${fmt(cpuRatio)}`, '<= 0.20', cpuRatio <= 0.2);

// 4. Demands and receipts in large results: cost per byte at 1 and 10 MiB, and peak heap.
const results = benchTimes('results.json');
// Peak heap as a multiple of the result's size, by read: [at 1 MiB, at 10 MiB].
const memory = {};
const refused = {};  // name: [bytes, peak bytes, seconds]
for (const line of read('memory.txt').trim().split('\n')) {
  const [name, bytes, peakBytes, ratio, seconds] = line.split(/\s+/);
  if (seconds !== undefined) refused[name] = [Number(bytes), Number(peakBytes), Number(seconds)];
  else (memory[name] ??= []).push(Number(ratio));
}
const MB = 1 << 20;
const reads = [
  ['benchDemand/DemandAfterLargeText', 'demand_after_large_text', 'demand after a large JSON text item'],
  ['benchDemand/DemandInText', 'demand_in_text', 'demand that is the whole text item'],
  ['benchDemand/DemandInStructuredContent', 'demand_in_structured_content', 'demand that is the structured content'],
  ['BM_ReceiptAndAnswer', 'receipt_and_answer', 'receipt and answer of a paid call'],
  ['BM_PaidCallWithHooks', 'paid_call_with_hooks', 'whole paid call with hooks, session in memory'],
  ['BM_SessionTextAnswer', 'session_text_answer', 'text answer through a real MCP session'],
];
for (const [bench, mem, label] of reads) {
  const fastest = (bytes) => results[`${bench}/${bytes}_min`] ?? results[`${bench}/${bytes}/iterations:50_min`];
  const t1 = fastest(MB);
  const t10 = fastest(10 * MB);
  if (t1 === undefined || t10 === undefined) continue;
  // The cost per byte at 10 MiB over that at 1 MiB: 1 is linear, a quadratic
  // cost reads 10; up to 2 is what caches too small for 10 MiB add.
  const growth = t10 / t1 / 10;
  const peak = Math.max(...memory[mem]);
  const perByte = (t, bytes) => (t / bytes >= 0.01 ? fmt(t / bytes) : '~0');
  row('4', label, `${perByte(t1, MB)} | ${perByte(t10, 10 * MB)} ns/B`,
    `growth ${fmt(growth)}, peak ${memory[mem].map((r) => `${fmt(r, 1)}x`).join(' | ')}`,
    'growth < 2, peak < 3x', growth < 2 && peak < 3);
}

// Messages that a reader refuses for the memory they need: the peak heap (the
// text, the stream's or the body's buffer and the tree up to its limit), the
// peak resident memory of a process that reads only that, and the time.
const rss = fields('rss.txt');
const limitMiB = (bytes) => (8 * bytes) / MB + 4;
for (const [name, label] of [['empty_objects_message', 'MCP message of empty objects, refused'],
  ['empty_objects_reply', 'chat reply of empty objects, refused']]) {
  if (!refused[name]) continue;
  const [bytes, peakBytes, seconds] = refused[name];
  const [kb, rssSeconds] = rss[`${name}_rss`] ?? [NaN, NaN];
  row('4', `${label} (${fmt(bytes / MB, 1)} MiB)`, `peak ${fmt(peakBytes / MB, 0)} MiB, ${fmt(seconds)} s`,
    `${fmt(peakBytes / bytes, 1)}x; resident ${mib(kb)} in ${fmt(rssSeconds)} s`,
    `<= 8x + 4 MiB (${fmt(limitMiB(bytes), 0)} MiB)`, peakBytes / MB <= limitMiB(bytes));
}

// 5. Peak resident memory of whole runs.
row('5', 'callvane, a whole run', mib(rss.callvane_kb[0]), '', '< 16 MiB', rss.callvane_kb[0] < 16 * 1024);
row('5', 'Node client (MCP SDK + viem), the same calls', mib(rss.node_client_kb[0]),
  `vane/Node ${fmt(rss.callvane_kb[0] / rss.node_client_kb[0])}`);

// 6. Loading .env files: the time at the size limit, and its growth from a quarter of it.
const loads = read('dotenv.txt').trim().split('\n').map((line) => line.trim().split(/\s+/).slice(1).map(Number));
const [[names1, bytes1, us1], [names4, bytes4, us4]] = loads.sort((a, b) => a[1] - b[1]);
// The cost per byte of the larger file over that of the smaller: 1 is linear, a quadratic cost reads 4.
const loadGrowth = us4 / bytes4 / (us1 / bytes1);
row('6', `.env load, ${fmt(names4, 0)} names in ${fmt(bytes4 / 1e6, 1)} MB`, micros(us4),
  `growth ${fmt(loadGrowth)} from ${fmt(names1, 0)} names`, '< 250 ms, growth < 2', us4 < 250e3 && loadGrowth < 2);

const cpu = os.cpus()[0]?.model ?? 'unknown CPU';
process.stdout.write(`\nvane performance on ${cpu}, nproc ${os.availableParallelism()}, load ${fmt(os.loadavg()[0], 1)}\n`);
const header = ['#', 'figure', 'value', 'ratio', 'target', ''];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (cells) => cells.map((c, i) => String(c).padEnd(widths[i])).join('  ').trimEnd();
process.stdout.write(`${line(header)}\n${widths.map((w) => '-'.repeat(w)).join('  ')}\n`);
for (const r of rows) process.stdout.write(`${line(r)}\n`);
process.stdout.write(`\n${missed === 0 ? 'every target met' : `${missed} target(s) missed`}\n`);
