// The built-in plugin catalogue, signed while the page is built. The page
// carries the packages (and so only the public half of the key); the private
// key stays in the key file, which never lies in the repository.
import crypto from 'node:crypto';
import fs from 'node:fs';

const MANIFESTS = new URL('./plugin-catalogue.json', import.meta.url);

/** Makes a P-256 key file readable by its owner only, unless one is there. */
export function ensureKey(file) {
  if (fs.existsSync(file)) return;
  const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  fs.writeFileSync(file, privateKey.export({ type: 'pkcs8', format: 'pem' }), { mode: 0o600, flag: 'wx' });
}

/** One signed envelope: the payload's exact bytes are what the signature covers. */
export function signPackage(manifest, privateKey) {
  const payload = Buffer.from(JSON.stringify(manifest), 'utf8');
  const publisher = crypto.createPublicKey(privateKey).export({ type: 'spki', format: 'der' });
  const signature = crypto.sign('sha256', payload, { key: privateKey, dsaEncoding: 'ieee-p1363' });
  return {
    payload: payload.toString('base64'),
    publisher: publisher.toString('base64'),
    signature: signature.toString('base64'),
  };
}

/** The catalogue's packages, signed with the P-256 key in `keyFile` (PEM). */
export function signCatalogue(keyFile) {
  const privateKey = crypto.createPrivateKey(fs.readFileSync(keyFile));
  if (privateKey.asymmetricKeyType !== 'ec' || privateKey.asymmetricKeyDetails?.namedCurve !== 'prime256v1') {
    throw new Error(`${keyFile}: not a P-256 private key`);
  }
  const manifests = JSON.parse(fs.readFileSync(MANIFESTS, 'utf8'));
  return manifests.map((m) => signPackage(m, privateKey));
}
