// The Node counterpart of bench/paid_call.cpp: what a user would otherwise
// write with the official MCP SDK (SSEClientTransport) and viem. It lists the
// tools, calls "ping", then makes paid calls of "get_weather": the unpaid
// call, the demand read from the error result's text, an EIP-3009
// TransferWithAuthorization signed with viem, the same call with the payment
// in "_meta"["ruvo/payment"], and the receipt from the result's "_meta".
//
//   node bench/paid_client.mjs URL [--calls N] [--warmup N]
//
// URL is the server's address without "/sse". With --calls 1 and --warmup 0
// it makes the same calls as a callvane run. Prints
// "cpu_per_paid_call_us <user + system time of the process per paid call>",
// measured over the --calls calls after the --warmup ones.
import { randomBytes } from 'node:crypto';
import { parseArgs } from 'node:util';
import { load, TEST_KEY, transferWithAuthorization } from './peer.mjs';

const { values: opt, positionals } = parseArgs({
  options: { calls: { type: 'string', default: '300' }, warmup: { type: 'string', default: '20' } },
  allowPositionals: true,
});
const url = positionals[0];
if (!url) throw new Error('usage: node paid_client.mjs URL [--calls N] [--warmup N]');

const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { SSEClientTransport } = await load('@modelcontextprotocol/sdk/client/sse.js');
const { privateKeyToAccount } = await load('viem/accounts');

const account = privateKeyToAccount(TEST_KEY);

// The demand in an error result's first text item, if it holds one.
function demandOf(result) {
  if (!result.isError) return undefined;
  const text = result.content?.find((item) => item.type === 'text')?.text;
  try {
    const demand = JSON.parse(text);
    return demand?.ruvoVersion >= 1 && Array.isArray(demand.accepts) && demand.accepts.length ? demand : undefined;
  } catch {
    return undefined;
  }
}

async function payment(demand) {
  const accepted = demand.accepts[0];
  const now = Math.floor(Date.now() / 1000);
  const authorization = {
    from: account.address,
    to: accepted.payTo,
    value: accepted.amount,
    validAfter: String(now - 30),
    validBefore: String(now + 3600),
    nonce: `0x${randomBytes(32).toString('hex')}`,
  };
  const signature = await account.signTypedData({
    domain: {
      name: accepted.extra.name,
      version: accepted.extra.version,
      chainId: Number(accepted.network.split(':')[1]),
      verifyingContract: accepted.asset,
    },
    types: transferWithAuthorization,
    primaryType: 'TransferWithAuthorization',
    message: {
      ...authorization,
      value: BigInt(authorization.value),
      validAfter: BigInt(authorization.validAfter),
      validBefore: BigInt(authorization.validBefore),
    },
  });
  return { ruvoVersion: 2, payload: { authorization, signature }, accepted, resource: demand.resource };
}

const client = new Client({ name: 'node-bench', version: '1.0.0' });
await client.connect(new SSEClientTransport(new URL(`${url}/sse`)));

async function paidCall() {
  const params = { name: 'get_weather', arguments: { city: 'San Francisco' } };
  const first = await client.callTool(params);
  const demand = demandOf(first);
  if (!demand) throw new Error('get_weather asked for no payment');
  const paid = await client.callTool({ ...params, _meta: { 'ruvo/payment': await payment(demand) } });
  const receipt = paid._meta?.['ruvo/payment-response'];
  if (paid.isError || !receipt?.success) throw new Error(`paid call was not settled: ${paid.content?.[0]?.text}`);
  return receipt;
}

await client.listTools();
await client.callTool({ name: 'ping', arguments: {} });
for (let i = 0; i < Number(opt.warmup); ++i) await paidCall();
const calls = Number(opt.calls);
const before = process.cpuUsage();
for (let i = 0; i < calls; ++i) await paidCall();
const used = process.cpuUsage(before);
process.stdout.write(`cpu_per_paid_call_us ${((used.user + used.system) / calls).toFixed(1)}\n`);
await client.close();
