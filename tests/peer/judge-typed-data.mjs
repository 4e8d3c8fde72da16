// Independent judge for EIP-712 signing: for a fixed table of typed data it
// prints, as JSON on stdout, each case's typed data (integers as decimal text,
// byte strings as 0x-hex), its digest and the signature made by viem with a
// fixed test key. The C++ tests rebuild the same typed data and compare.
import { getAddress, getTypesForEIP712Domain, hashTypedData } from 'viem';
import { privateKeyToAccount } from 'viem/accounts';
import { PERMIT2_ADDRESS, permitWitnessTransferFrom, transferWithAuthorization } from './judge-types.mjs';

// Hardhat's well-known first test account.
const KEY = '0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80';
const account = privateKeyToAccount(KEY);
const MAX = (1n << 256n) - 1n;

const mail = {
  Person: [
    { name: 'name', type: 'string' },
    { name: 'wallet', type: 'address' },
  ],
  Mail: [
    { name: 'from', type: 'Person' },
    { name: 'to', type: 'Person' },
    { name: 'contents', type: 'string' },
  ],
};
const usdc = { name: 'USD Coin', version: '2', chainId: 8453n, verifyingContract: getAddress('0x5e7f1c0a9b3d4e2f6a8c1b0d9e7f3a2c4b6d8e01') };
const permit2 = { name: 'Permit2', chainId: 84532n, verifyingContract: PERMIT2_ADDRESS };

const cases = [
  {
    name: 'eip3009',
    domain: usdc, types: transferWithAuthorization, primaryType: 'TransferWithAuthorization',
    message: {
      from: account.address, to: getAddress('0x209693bc6afc0c5328ba36faf03c514ef312287c'), value: 1000000n,
      validAfter: 1735689570n, validBefore: 1735693200n,
      nonce: '0x0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0',
    },
  },
  {
    name: 'eip3009 zero values, lower-case addresses',
    domain: { ...usdc, verifyingContract: usdc.verifyingContract.toLowerCase() }, types: transferWithAuthorization,
    primaryType: 'TransferWithAuthorization',
    message: {
      from: account.address.toLowerCase(), to: '0x0000000000000000000000000000000000000000', value: 0n,
      validAfter: 0n, validBefore: 0n, nonce: '0x' + '00'.repeat(32),
    },
  },
  {
    name: 'eip3009 widest values',
    domain: { ...usdc, name: 'USDC', chainId: MAX }, types: transferWithAuthorization,
    primaryType: 'TransferWithAuthorization',
    message: {
      from: account.address, to: getAddress('0xffffffffffffffffffffffffffffffffffffffff'), value: MAX,
      validAfter: MAX, validBefore: MAX, nonce: '0x' + 'ff'.repeat(32),
    },
  },
  {
    name: 'permit2 witness, empty extra',
    domain: permit2, types: permitWitnessTransferFrom, primaryType: 'PermitWitnessTransferFrom',
    message: {
      permitted: { token: '0x7b2e4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e90', amount: 10000n },
      spender: getAddress('0x4a2b7c9d1e3f5a6b8c0d2e4f6a8b0c1d3e5f7a93'),
      nonce: 92378405173208745897043671947617233598174926335183650297349827349872345234n,
      deadline: 1735690200n,
      witness: { to: '0x209693bc6afc0c5328ba36faf03c514ef312287c', validAfter: 1735689000n, extra: '0x' },
    },
  },
  {
    name: 'permit2 witness, widest values and extra bytes',
    domain: { ...permit2, chainId: 1n }, types: permitWitnessTransferFrom, primaryType: 'PermitWitnessTransferFrom',
    message: {
      permitted: { token: getAddress('0x7b2e4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e90'), amount: MAX },
      spender: getAddress('0x4a2b7c9d1e3f5a6b8c0d2e4f6a8b0c1d3e5f7a93'), nonce: 0n, deadline: MAX,
      witness: { to: getAddress('0x209693bc6afc0c5328ba36faf03c514ef312287c'), validAfter: 0n, extra: '0xdeadbeef00' },
    },
  },
  {
    name: 'mail',
    domain: { name: 'Ether Mail', version: '1', chainId: 1n, verifyingContract: '0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC' },
    types: mail, primaryType: 'Mail',
    message: {
      from: { name: 'Cow', wallet: '0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826' },
      to: { name: 'Bob', wallet: '0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB' },
      contents: 'Hello, Bob! ünïcødé',
    },
  },
];

const asText = (v) => {
  if (typeof v === 'bigint') return v.toString();
  if (Array.isArray(v)) return v.map(asText);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, asText(x)]));
  return v;
};

const out = [];
for (const c of cases) {
  const typedData = { domain: c.domain, types: c.types, primaryType: c.primaryType, message: c.message };
  out.push({
    name: c.name,
    typedData: asText({ ...typedData, types: { EIP712Domain: getTypesForEIP712Domain({ domain: c.domain }), ...c.types } }),
    digest: hashTypedData(typedData),
    signature: await account.signTypedData(typedData),
  });
}
process.stdout.write(JSON.stringify({ address: account.address, cases: out }));
