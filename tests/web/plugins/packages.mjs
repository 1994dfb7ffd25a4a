// Test publishers: P-256 keys made per run, and envelopes signed with them,
// well-formed or broken in one chosen way.
import crypto from 'node:crypto';

export function makePublisher() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const spki = publicKey.export({ type: 'spki', format: 'der' });
  return { privateKey, spki, fingerprint: crypto.createHash('sha256').update(spki).digest('hex') };
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// The multiply module of the built-in catalogue: local.get 0, local.get 1, i32.mul.
export const HEAD = [
  0, 97, 115, 109, 1, 0, 0, 0, 1, 7, 1, 96, 2, 127, 127, 1, 127, 3, 2, 1, 0, 7, 7, 1, 3, 114, 117, 110, 0, 0, 10,
];

/** A module of the fixed shape around the given instructions (sizes filled in unless given). */
export function moduleBytes(instructions, { head = HEAD } = {}) {
  const n = head.length + 4 + instructions.length + 1;
  return Uint8Array.from([...head, n - 32, 1, n - 34, 0, ...instructions, 11]);
}
export const moduleText = (instructions) => b64(moduleBytes(instructions));

export function manifest(view = 'note', changes = {}) {
  const permission = { note: 'storage', counter: 'storage', records: 'records.summary', device: 'device.summary' }[
    view
  ];
  return {
    apiVersion: 1,
    id: `org.example.${view}`,
    name: `Test ${view}`,
    description: 'A plugin made by the tests.',
    version: '1.0.0',
    view,
    permissions: permission ? [permission] : [],
    ...(view === 'calculator' ? { wasm: moduleText([32, 0, 32, 1, 108]) } : {}),
    ...changes,
  };
}

/**
 * Signs the payload (a manifest, or raw bytes) with the publisher's key.
 * `form`: 'p1363' (the package's form), 'der', or 'base64-text' (r‖s over
 * the payload's Base64 text instead of its bytes).
 */
export function sign(publisher, payload, { form = 'p1363' } = {}) {
  const bytes = payload instanceof Uint8Array ? Buffer.from(payload) : Buffer.from(JSON.stringify(payload), 'utf8');
  const signed = form === 'base64-text' ? Buffer.from(b64(bytes)) : bytes;
  const signature = crypto.sign('sha256', signed, {
    key: publisher.privateKey,
    dsaEncoding: form === 'der' ? 'der' : 'ieee-p1363',
  });
  return { payload: b64(bytes), publisher: b64(publisher.spki), signature: b64(signature) };
}
