// EIP-3009 TransferWithAuthorization signing with viem and with ethers: the
// same key, domain and message as bench/signing_bench.cpp, with a fresh nonce
// each time. Prints one line per peer: "<name> <signatures per second>", the
// best of a few rounds (the least disturbed by other work on the machine).
//
//   node bench/signing_peers.mjs [--seconds S] [--rounds N]
import { parseArgs } from 'node:util';
import { load, TEST_KEY, transferWithAuthorization } from './peer.mjs';

const { values: opt } = parseArgs({
  options: { seconds: { type: 'string', default: '1' }, rounds: { type: 'string', default: '3' } },
});
const seconds = Number(opt.seconds);
const rounds = Number(opt.rounds);

const { privateKeyToAccount } = await load('viem/accounts');
const { Wallet } = await load('ethers');

const domain = {
  name: 'USD Coin', version: '2', chainId: 6810, verifyingContract: '0x5E7f1c0a9b3d4e2f6a8C1b0d9E7F3A2c4b6D8e01',
};
const nonceBytes = new Uint8Array(32).fill(0x5a);
const nextNonce = () => {
  nonceBytes[31] = (nonceBytes[31] + 1) & 0xff;
  return `0x${Buffer.from(nonceBytes).toString('hex')}`;
};
const message = (from) => ({
  from,
  to: '0x209693Bc6afc0C5328bA36FaF03C514EF312287C',
  value: 1000000n,
  validAfter: 1735689570n,
  validBefore: 1735693200n,
  nonce: nextNonce(),
});

const viemAccount = privateKeyToAccount(TEST_KEY);
const ethersWallet = new Wallet(TEST_KEY);
const peers = {
  viem: () => viemAccount.signTypedData({
    domain,
    types: transferWithAuthorization,
    primaryType: 'TransferWithAuthorization',
    message: message(viemAccount.address),
  }),
  ethers: () => ethersWallet.signTypedData(domain, transferWithAuthorization, message(ethersWallet.address)),
};

// Signatures per second over about `seconds`.
async function rate(sign) {
  const budget = seconds * 1e9;
  const start = process.hrtime.bigint();
  let count = 0;
  let elapsed = 0;
  do {
    for (let i = 0; i < 16; ++i) await sign();
    count += 16;
    elapsed = Number(process.hrtime.bigint() - start);
  } while (elapsed < budget);
  return (count * 1e9) / elapsed;
}

for (const [name, sign] of Object.entries(peers)) {
  await rate(sign);  // warm-up: let the JIT compile the hot paths
  let best = 0;
  for (let r = 0; r < rounds; ++r) best = Math.max(best, await rate(sign));
  process.stdout.write(`${name} ${best.toFixed(1)}\n`);
}
