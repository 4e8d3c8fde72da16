// Independent judge for exact-scheme payloads: reads from stdin a JSON list of cases
// [{payload, chainId, token?: {name, version, verifyingContract}}], rebuilds
// each one's EIP-712 typed data from the payload object alone (EIP-3009
// TransferWithAuthorization for the token's domain, or Permit2
// PermitWitnessTransferFrom), recovers the signer with viem and prints
// [{recovered}] or [{error}] as JSON on stdout.
import { readFileSync } from 'node:fs';
import { recoverTypedDataAddress } from 'viem';
import { PERMIT2_ADDRESS, permitWitnessTransferFrom, transferWithAuthorization } from './judge-types.mjs';

// Addresses are compared without their checksum case: the signed encoding ignores it.
const address = (text) => {
  if (!/^0x[0-9a-fA-F]{40}$/.test(text)) throw new Error(`not an address: ${text}`);
  return text.toLowerCase();
};
const uint = (text) => {
  if (!/^\+?[0-9]+$/.test(text)) throw new Error(`not an unsigned integer: ${text}`);
  return BigInt(text);
};

function typedData({ payload, chainId, token }) {
  if (payload.authorization) {
    const a = payload.authorization;
    return {
      domain: { name: token.name, version: token.version, chainId: uint(chainId), verifyingContract: address(token.verifyingContract) },
      types: transferWithAuthorization,
      primaryType: 'TransferWithAuthorization',
      message: {
        from: address(a.from), to: address(a.to), value: uint(a.value),
        validAfter: uint(a.validAfter), validBefore: uint(a.validBefore), nonce: a.nonce,
      },
    };
  }
  const p = payload.permit2Authorization;
  return {
    domain: { name: 'Permit2', chainId: uint(chainId), verifyingContract: PERMIT2_ADDRESS },
    types: permitWitnessTransferFrom,
    primaryType: 'PermitWitnessTransferFrom',
    message: {
      permitted: { token: address(p.permitted.token), amount: uint(p.permitted.amount) },
      spender: address(p.spender), nonce: uint(p.nonce), deadline: uint(p.deadline),
      witness: { to: address(p.witness.to), validAfter: uint(p.witness.validAfter), extra: p.witness.extra },
    },
  };
}

const cases = JSON.parse(readFileSync(0, 'utf8'));
const out = [];
for (const c of cases) {
  try {
    out.push({ recovered: await recoverTypedDataAddress({ ...typedData(c), signature: c.payload.signature }) });
  } catch (e) {
    out.push({ error: String(e.shortMessage ?? e.message ?? e) });
  }
}
process.stdout.write(JSON.stringify(out));
