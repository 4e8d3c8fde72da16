// Verification of a payment that a client attached to a tool call, judged by
// ethers alone: the signature must recover the payer over the EIP-712 typed
// data, and token, amount, recipient, spender, network and validity window
// must match what the server offered. Nothing here touches a chain.
import { verifyTypedData } from 'ethers';
import { PERMIT2_ADDRESS, permitWitnessTransferFrom, transferWithAuthorization } from '../judge-types.mjs';

class Rejection extends Error {
  constructor(reason, message) {
    super(message);
    this.reason = reason;
  }
}

const reject = (reason, message) => { throw new Rejection(reason, message); };
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const sameAddress = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();

function text(object, key, where) {
  const v = object?.[key];
  if (typeof v !== 'string') reject('invalid_payload', `${where}.${key} is not a string`);
  return v;
}

function decimal(object, key, where) {
  const v = text(object, key, where);
  if (!/^[0-9]+$/.test(v)) reject('invalid_payload', `${where}.${key} is not a decimal integer: ${v}`);
  return BigInt(v);
}

function chainIdOf(network) {
  const m = /^eip155:([0-9]+)$/.exec(network);
  if (!m) reject('invalid_network', `network ${network} is not an eip155 network`);
  return BigInt(m[1]);
}

function checkWindow(validAfter, validBefore, now) {
  if (validAfter > now) reject('authorization_not_yet_valid', `valid only after ${validAfter}, now ${now}`);
  if (validBefore < now) reject('authorization_expired', `expired at ${validBefore}, now ${now}`);
}

function recover(domain, types, message, signature) {
  if (typeof signature !== 'string' || !/^0x[0-9a-fA-F]{130}$/.test(signature)) {
    reject('invalid_payload', 'signature is not 65 bytes of hex');
  }
  try {
    return verifyTypedData(domain, types, message, signature);
  } catch (e) {
    return reject('invalid_signature', `signature cannot be checked: ${e.shortMessage ?? e.message}`);
  }
}

function verifyEip3009(payload, offer, now) {
  const where = 'payload.authorization';
  const auth = payload.authorization;
  if (!isObject(auth)) reject('invalid_payload', 'payload has no authorization (EIP-3009 expected)');
  const from = text(auth, 'from', where);
  const to = text(auth, 'to', where);
  const value = decimal(auth, 'value', where);
  const validAfter = decimal(auth, 'validAfter', where);
  const validBefore = decimal(auth, 'validBefore', where);
  const nonce = text(auth, 'nonce', where);
  if (!/^0x[0-9a-fA-F]{64}$/.test(nonce)) reject('invalid_payload', `${where}.nonce is not 32 bytes of hex`);
  if (!sameAddress(to, offer.payTo)) reject('recipient_mismatch', `pays ${to}, not ${offer.payTo}`);
  if (value !== BigInt(offer.amount)) reject('amount_mismatch', `authorizes ${value}, not ${offer.amount}`);
  checkWindow(validAfter, validBefore, now);
  const domain = {
    name: offer.extra.name,
    version: offer.extra.version,
    chainId: chainIdOf(offer.network),
    verifyingContract: offer.asset,
  };
  const message = { from, to, value, validAfter, validBefore, nonce };
  const signer = recover(domain, transferWithAuthorization, message, payload.signature);
  if (!sameAddress(signer, from)) reject('invalid_signature', `signature recovers ${signer}, not ${from}`);
  return from;
}

function verifyPermit2(payload, offer, spender, now) {
  const where = 'payload.permit2Authorization';
  const auth = payload.permit2Authorization;
  if (!isObject(auth)) reject('invalid_payload', 'payload has no permit2Authorization (Permit2 expected)');
  if (!isObject(auth.permitted)) reject('invalid_payload', `${where}.permitted is not an object`);
  if (!isObject(auth.witness)) reject('invalid_payload', `${where}.witness is not an object`);
  const from = text(auth, 'from', where);
  const token = text(auth.permitted, 'token', `${where}.permitted`);
  const amount = decimal(auth.permitted, 'amount', `${where}.permitted`);
  const authSpender = text(auth, 'spender', where);
  const nonce = decimal(auth, 'nonce', where);
  const deadline = decimal(auth, 'deadline', where);
  const to = text(auth.witness, 'to', `${where}.witness`);
  const validAfter = decimal(auth.witness, 'validAfter', `${where}.witness`);
  const extra = text(auth.witness, 'extra', `${where}.witness`);
  if (!/^0x([0-9a-fA-F]{2})*$/.test(extra)) reject('invalid_payload', `${where}.witness.extra is not hex`);
  if (!sameAddress(token, offer.asset)) reject('token_mismatch', `permits ${token}, not ${offer.asset}`);
  if (amount !== BigInt(offer.amount)) reject('amount_mismatch', `permits ${amount}, not ${offer.amount}`);
  if (!sameAddress(authSpender, spender)) reject('spender_mismatch', `spender ${authSpender}, not ${spender}`);
  if (!sameAddress(to, offer.payTo)) reject('recipient_mismatch', `pays ${to}, not ${offer.payTo}`);
  checkWindow(validAfter, deadline, now);
  const domain = { name: 'Permit2', chainId: chainIdOf(offer.network), verifyingContract: PERMIT2_ADDRESS };
  const message = {
    permitted: { token, amount },
    spender: authSpender,
    nonce,
    deadline,
    witness: { to, validAfter, extra },
  };
  const signer = recover(domain, permitWitnessTransferFrom, message, payload.signature);
  if (!sameAddress(signer, from)) reject('invalid_signature', `signature recovers ${signer}, not ${from}`);
  return from;
}

// The offer that `accepted` answers: scheme, network, asset, amount and payTo equal.
function findOffer(accepted, offers) {
  if (!isObject(accepted)) reject('invalid_payload', 'payment has no accepted requirement');
  const offer = offers.find((o) => accepted.scheme === o.scheme && accepted.network === o.network &&
    sameAddress(accepted.asset, o.asset) && accepted.amount === o.amount && sameAddress(accepted.payTo, o.payTo));
  if (!offer) reject('accepted_mismatch', 'the accepted requirement matches none that was offered');
  return offer;
}

// Checks `payment` (a PaymentPayload) against the server's `offers` (its
// "accepts" entries). `spender` is the Permit2 spender the server expects;
// `now` is in Unix seconds. Returns {ok: true, payer, offer} or
// {ok: false, reason, message, payer?}.
export function verifyPayment(payment, offers, { spender, now = BigInt(Math.floor(Date.now() / 1000)) }) {
  let payer;
  try {
    if (!isObject(payment)) reject('invalid_payload', 'payment is not an object');
    if (payment.ruvoVersion !== 2) reject('invalid_payload', `unsupported ruvoVersion ${payment.ruvoVersion}`);
    const offer = findOffer(payment.accepted, offers);
    if (!isObject(payment.payload)) reject('invalid_payload', 'payment has no payload');
    payer = payment.payload.authorization?.from ?? payment.payload.permit2Authorization?.from;
    const from = offer.extra?.assetTransferMethod === 'permit2'
      ? verifyPermit2(payment.payload, offer, spender, BigInt(now))
      : verifyEip3009(payment.payload, offer, BigInt(now));
    return { ok: true, payer: from, offer };
  } catch (e) {
    if (!(e instanceof Rejection)) throw e;
    return { ok: false, reason: e.reason, message: e.message, payer: typeof payer === 'string' ? payer : undefined };
  }
}
