// Checks of the paid-tool test server itself: payments signed with viem must
// pass its ethers-based verification and tampered ones must fail, and the
// server must work end to end for the official MCP client.
//   node --test tests/peer/lib/paid-server.test.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { privateKeyToAccount } from 'viem/accounts';
import { PERMIT2_ADDRESS, permitWitnessTransferFrom, transferWithAuthorization } from '../judge-types.mjs';
import { verifyPayment } from './payments.mjs';

const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'paid-server.mjs');
const PROXY = '0x4a2b7c9d1e3f5a6b8c0d2e4f6a8b0c1d3e5f7a93';
const payer = privateKeyToAccount(`0x${'11'.repeat(32)}`);  // a throwaway key
const now = () => BigInt(Math.floor(Date.now() / 1000));
// A test with a server ends well within this, however crowded the machine.
const SERVER_TEST = { timeout: 5 * 60 * 1000 };

const eip3009Offer = {
  scheme: 'exact',
  network: 'eip155:68101',
  asset: '0x3c9d2e8f1a4b6c0d7e5f9a2b8c1d3e6f0a4b7c92',
  amount: '10000',
  payTo: '0x5a1f3e7b9c2d4e6f8a0b1c3d5e7f9a2b4c6d8e0f',
  maxTimeoutSeconds: 60,
  extra: { name: 'USDC', version: '2' },
};
const permit2Offer = { ...eip3009Offer, extra: { ...eip3009Offer.extra, assetTransferMethod: 'permit2' } };
const chainIdOf = (offer) => BigInt(offer.network.split(':')[1]);

// An EIP-3009 payment for `offer`; `sign` overrides what is signed, `send` what is sent.
async function eip3009Payment(offer, { sign = {}, send = {}, chainId = chainIdOf(offer) } = {}) {
  const t = now();
  const authorization = {
    from: payer.address, to: offer.payTo, value: offer.amount,
    validAfter: String(t - 30n), validBefore: String(t + 3600n), nonce: `0x${'22'.repeat(32)}`,
  };
  const signed = { ...authorization, ...sign };
  const signature = await payer.signTypedData({
    domain: { name: offer.extra.name, version: offer.extra.version, chainId, verifyingContract: offer.asset },
    types: transferWithAuthorization,
    primaryType: 'TransferWithAuthorization',
    message: {
      ...signed, value: BigInt(signed.value), validAfter: BigInt(signed.validAfter), validBefore: BigInt(signed.validBefore),
    },
  });
  return { ruvoVersion: 2, payload: { authorization: { ...authorization, ...send }, signature }, accepted: offer };
}

async function permit2Payment(offer, { spender = PROXY, sign = {} } = {}) {
  const t = now();
  const auth = {
    from: payer.address,
    permitted: { token: offer.asset, amount: offer.amount },
    spender,
    nonce: '123456789',
    deadline: String(t + 3600n),
    witness: { to: offer.payTo, validAfter: String(t - 600n), extra: '0x' },
  };
  const signed = { ...auth, ...sign };
  const signature = await payer.signTypedData({
    domain: { name: 'Permit2', chainId: chainIdOf(offer), verifyingContract: PERMIT2_ADDRESS },
    types: permitWitnessTransferFrom,
    primaryType: 'PermitWitnessTransferFrom',
    message: {
      permitted: { token: signed.permitted.token, amount: BigInt(signed.permitted.amount) },
      spender: signed.spender,
      nonce: BigInt(signed.nonce),
      deadline: BigInt(signed.deadline),
      witness: { ...signed.witness, validAfter: BigInt(signed.witness.validAfter) },
    },
  });
  return { ruvoVersion: 2, payload: { signature, permit2Authorization: auth }, accepted: offer };
}

const verdict = (payment, offers) => {
  const v = verifyPayment(payment, offers, { spender: PROXY });
  return v.ok ? 'ok' : v.reason;
};

test('EIP-3009 payments: valid ones pass, each tampering is named', async () => {
  const offers = [eip3009Offer];
  const t = now();
  assert.equal(verdict(await eip3009Payment(eip3009Offer), offers), 'ok');
  assert.equal(verdict(await eip3009Payment(eip3009Offer, { send: { nonce: `0x${'33'.repeat(32)}` } }), offers), 'invalid_signature');
  assert.equal(verdict(await eip3009Payment(eip3009Offer, { chainId: 1n }), offers), 'invalid_signature');
  assert.equal(verdict(await eip3009Payment(eip3009Offer, { sign: { value: '1' }, send: { value: '1' } }), offers), 'amount_mismatch');
  const elsewhere = `0x${'99'.repeat(20)}`;
  assert.equal(verdict(await eip3009Payment(eip3009Offer, { sign: { to: elsewhere }, send: { to: elsewhere } }), offers), 'recipient_mismatch');
  const expired = { validAfter: String(t - 100n), validBefore: String(t - 10n) };
  assert.equal(verdict(await eip3009Payment(eip3009Offer, { sign: expired, send: expired }), offers), 'authorization_expired');
  const early = { validAfter: String(t + 100n) };
  assert.equal(verdict(await eip3009Payment(eip3009Offer, { sign: early, send: early }), offers), 'authorization_not_yet_valid');
  const unoffered = { ...(await eip3009Payment(eip3009Offer)), accepted: { ...eip3009Offer, amount: '1' } };
  assert.equal(verdict(unoffered, offers), 'accepted_mismatch');
  assert.equal(verdict({ ...(await eip3009Payment(eip3009Offer)), ruvoVersion: 1 }, offers), 'invalid_payload');
  // Letter case of addresses does not matter.
  const upper = await eip3009Payment(eip3009Offer);
  assert.equal(verdict({ ...upper, accepted: { ...eip3009Offer, payTo: eip3009Offer.payTo.toUpperCase().replace('0X', '0x') } }, offers), 'ok');
});

test('Permit2 payments: valid ones pass, each tampering is named', async () => {
  const offers = [permit2Offer];
  assert.equal(verdict(await permit2Payment(permit2Offer), offers), 'ok');
  assert.equal(verdict(await permit2Payment(permit2Offer, { spender: `0x${'44'.repeat(20)}` }), offers), 'spender_mismatch');
  const moved = await permit2Payment(permit2Offer);
  moved.payload.permit2Authorization.deadline = String(now() + 7200n);
  assert.equal(verdict(moved, offers), 'invalid_signature');
  assert.equal(verdict(await eip3009Payment(permit2Offer), offers), 'invalid_payload', 'an EIP-3009 payload where Permit2 was asked');
});

// Runs the server with `args` for the length of `body(client, log)`.
async function withServer(args, body) {
  const log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'paid-server-')), 'calls.jsonl');
  const child = spawn(process.execPath, [SERVER, '--port', '0', '--log', log, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const port = await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).on('line', (line) => {
        const listening = /^listening (\d+)$/.exec(line);
        if (listening) resolve(Number(listening[1]));
      });
      child.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
    });
    const client = new Client({ name: 'paid-server-test', version: '1.0.0' });
    await client.connect(new SSEClientTransport(new URL(`http://127.0.0.1:${port}/sse`)));
    try {
      await body(client, () => fs.readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l)));
    } finally {
      await client.close();
    }
  } finally {
    child.kill('SIGKILL');
  }
}

test('an unpaid call gets a demand, a paid one the weather and a receipt', SERVER_TEST, async () => {
  await withServer([], async (client, calls) => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['ping', 'get_weather']);
    assert.deepEqual((await client.callTool({ name: 'ping', arguments: {} })).content, [{ type: 'text', text: 'pong' }]);

    const unpaid = await client.callTool({ name: 'get_weather', arguments: { city: 'Paris' } });
    assert.equal(unpaid.isError, true);
    const demand = JSON.parse(unpaid.content[0].text);
    assert.equal(demand.ruvoVersion, 2);
    assert.deepEqual(demand.accepts, [eip3009Offer]);

    const payment = await eip3009Payment(demand.accepts[0]);
    const paid = await client.callTool({ name: 'get_weather', arguments: { city: 'Paris' }, _meta: { 'ruvo/payment': payment } });
    assert.equal(paid.isError, undefined);
    assert.equal(paid.content[0].text, 'Weather in Paris: sunny, 22°C');
    const receipt = paid._meta['ruvo/payment-response'];
    assert.equal(receipt.success, true);
    assert.match(receipt.transaction, /^0x[0-9a-f]{64}$/);
    assert.equal(receipt.network, 'eip155:68101');
    assert.equal(receipt.payer, payer.address);
    assert.deepEqual(calls().map((c) => [c.name, c._meta !== undefined]),
      [['ping', false], ['get_weather', false], ['get_weather', true]]);
  });
});

test('variants: structured Permit2 demand, failed settlement, charged ping', SERVER_TEST, async () => {
  await withServer(['--demand-in', 'structured', '--permit2', '--fail-settlement', '--charge-ping'], async (client) => {
    const unpaid = await client.callTool({ name: 'ping', arguments: {} });
    assert.equal(unpaid.isError, true);
    assert.deepEqual(unpaid.structuredContent.accepts, [permit2Offer]);
    const payment = await permit2Payment(unpaid.structuredContent.accepts[0]);
    const paid = await client.callTool({ name: 'ping', arguments: {}, _meta: { 'ruvo/payment': payment } });
    assert.equal(paid.isError, true);
    assert.deepEqual(paid._meta['ruvo/payment-response'], {
      success: false, errorReason: 'settlement_failed', errorMessage: 'the transfer was not executed',
      transaction: '', network: 'eip155:68101', payer: payer.address,
    });
  });
});

test('variants: several offers on another network, no receipt, empty transaction', SERVER_TEST, async () => {
  await withServer(['--accepts-count', '3', '--demand-network', 'eip155:1', '--no-receipt'], async (client) => {
    const unpaid = await client.callTool({ name: 'get_weather', arguments: { city: 'Oslo' } });
    const { accepts } = JSON.parse(unpaid.content[0].text);
    assert.deepEqual(accepts.map((a) => [a.network, a.amount]), [['eip155:1', '10000'], ['eip155:1', '20000'], ['eip155:1', '30000']]);
    const paid = await client.callTool({
      name: 'get_weather', arguments: { city: 'Oslo' }, _meta: { 'ruvo/payment': await eip3009Payment(accepts[0]) },
    });
    assert.equal(paid.content[0].text, 'Weather in Oslo: sunny, 22°C');
    assert.equal(paid._meta, undefined);
  });
  await withServer(['--empty-transaction'], async (client) => {
    const paid = await client.callTool({
      name: 'get_weather', arguments: { city: 'Oslo' }, _meta: { 'ruvo/payment': await eip3009Payment(eip3009Offer) },
    });
    assert.equal(paid._meta['ruvo/payment-response'].success, true);
    assert.equal(paid._meta['ruvo/payment-response'].transaction, '');
  });
});
