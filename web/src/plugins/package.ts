// Signed plugin packages: the envelope, the manifest it carries and the one
// kind of code a plugin may bring, a tiny WebAssembly calculator.
import { isPlainText } from '../plain-text';
import { VIEWS, isView, type Permission, type ViewName } from './views';

/** The signed envelope, each field Base64. */
export interface PluginPackage {
  payload: string;
  publisher: string;
  signature: string;
}

export interface PluginManifest {
  apiVersion: 1;
  id: string;
  name: string;
  description: string;
  version: string;
  view: ViewName;
  permissions: Permission[];
  wasm?: string;
}

/** A package whose signature and manifest passed; only `source` is ever trusted when read back. */
export interface VerifiedPackage {
  source: PluginPackage;
  manifest: PluginManifest;
  /** Lower-case hex SHA-256 of the publisher key as the platform exports it again. */
  fingerprint: string;
}

export const INVALID_PACKAGE = '无效插件包';
export const BAD_ENVELOPE = '插件封装无效';
export const BAD_SIGNATURE = '插件签名无效';
export const BAD_MANIFEST = '不兼容的插件清单';
export const PERMISSION_MISMATCH = '权限与插件视图不匹配';
export const BAD_MODULE = '不支持的计算模块';
export const MODULE_NOT_ALLOWED = '此视图不支持计算模块';

const FIELD_LIMIT = 65536;
const MODULE_LIMIT = 100;

const ENVELOPE_KEYS = ['payload', 'publisher', 'signature'];
const MANIFEST_KEYS = new Set(['apiVersion', 'id', 'name', 'description', 'version', 'view', 'permissions', 'wasm']);
const ID_PATTERN = /^[a-z][a-z0-9-]*(\.[a-z][a-z0-9-]*)+$/;
const NUMBER = '(0|[1-9][0-9]{0,6})';
const VERSION_PATTERN = new RegExp(`^${NUMBER}\\.${NUMBER}\\.${NUMBER}$`);

// Everything of the module is fixed but its instructions: the type (i32,
// i32) -> i32, one function, exported as "run". One section a line.
// prettier-ignore
const MODULE_HEAD = [
  0, 97, 115, 109, 1, 0, 0, 0,
  1, 7, 1, 96, 2, 127, 127, 1, 127,
  3, 2, 1, 0,
  7, 7, 1, 3, 114, 117, 110, 0, 0,
  10,
];
const LOCAL_GET = 32;
const END = 11;
// i32.add, sub, mul, and, or, xor: straight-line integer arithmetic only.
const OPERATORS = new Set([106, 107, 108, 113, 114, 115]);

/** The bytes of one Base64 field, decoded the forgiving way the platform does. */
export function decodeBase64Field(value: unknown): Uint8Array<ArrayBuffer> {
  if (typeof value !== 'string' || value.length < 1 || value.length > FIELD_LIMIT) throw new Error(INVALID_PACKAGE);
  const binary = atob(value);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The calculator module's bytes, or null when they break the module rule. */
export function checkWasm(text: unknown): Uint8Array<ArrayBuffer> | null {
  const bytes = decodeBase64Field(text);
  const n = bytes.length;
  if (n > MODULE_LIMIT) return null;
  if (MODULE_HEAD.some((b, i) => bytes[i] !== b)) return null;
  if (bytes[31] !== n - 32 || bytes[32] !== 1 || bytes[33] !== n - 34 || bytes[34] !== 0 || bytes[n - 1] !== END) {
    return null;
  }
  for (let i = 35; i < n - 1; i++) {
    if (bytes[i] === LOCAL_GET) {
      // In the last position its index would be the closing END: refused.
      if (bytes[i + 1] !== 0 && bytes[i + 1] !== 1) return null;
      i++;
    } else if (!OPERATORS.has(bytes[i])) {
      return null;
    }
  }
  return WebAssembly.validate(bytes) ? bytes : null;
}

/** The manifest as it was given, when it keeps every rule; else the first rule's failure. */
export function checkManifest(m: unknown): PluginManifest {
  const o = m as Record<string, unknown>;
  if (
    typeof m !== 'object' ||
    m === null ||
    o.apiVersion !== 1 ||
    !isPlainText(o.id, 80) ||
    !ID_PATTERN.test(o.id) ||
    !isPlainText(o.name, 24) ||
    !isPlainText(o.description, 140) ||
    !isPlainText(o.version, 24) ||
    !VERSION_PATTERN.test(o.version) ||
    !isView(o.view) ||
    Object.keys(o).some((key) => !MANIFEST_KEYS.has(key))
  ) {
    throw new Error(BAD_MANIFEST);
  }
  const permission = VIEWS[o.view].permission;
  const wanted = permission ? [permission] : [];
  const given = o.permissions;
  if (!Array.isArray(given) || given.length !== wanted.length || given.some((p, i) => p !== wanted[i])) {
    throw new Error(PERMISSION_MISMATCH);
  }
  if (o.view === 'calculator') {
    if (o.wasm === undefined || o.wasm === null || o.wasm === '' || checkWasm(o.wasm) === null) {
      throw new Error(BAD_MODULE);
    }
  } else if ('wasm' in o) {
    throw new Error(MODULE_NOT_ALLOWED);
  }
  return m as PluginManifest;
}

/**
 * Passes the platform's own failure on; where the platform gives it no
 * message (Chromium refuses a key that is not an EC key with an empty one),
 * the failure carries the text of the step that failed, so it never reaches
 * the user as nothing at all.
 */
function saying(text: string) {
  return (failure: unknown): never => {
    if (failure instanceof Error && failure.message) throw failure;
    throw new Error(text);
  };
}

function hex(bytes: ArrayBuffer): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * Checks the envelope, the signature over the payload bytes and the manifest.
 * Any publisher key with a valid signature passes: the user compares the
 * fingerprint with the publisher before installing.
 */
export async function verifyPackage(envelope: unknown): Promise<VerifiedPackage> {
  if (typeof envelope !== 'object' || envelope === null) throw new Error(BAD_ENVELOPE);
  // Compared key by key: a key may itself contain the separator of a joined list.
  const keys = Object.keys(envelope).sort();
  if (keys.length !== ENVELOPE_KEYS.length || keys.some((k, i) => k !== ENVELOPE_KEYS[i]))
    throw new Error(BAD_ENVELOPE);
  const source = envelope as PluginPackage;
  const keyBytes = decodeBase64Field(source.publisher);
  const payload = decodeBase64Field(source.payload);
  const key = await crypto.subtle
    .importKey('spki', keyBytes, { name: 'ECDSA', namedCurve: 'P-256' }, true, ['verify'])
    .catch(saying(INVALID_PACKAGE));
  const signature = decodeBase64Field(source.signature);
  // WebCrypto takes ECDSA signatures as r‖s only, so a DER signature fails here.
  const valid = await crypto.subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key, signature, payload);
  if (!valid) throw new Error(BAD_SIGNATURE);
  const fingerprint = hex(await crypto.subtle.digest('SHA-256', await crypto.subtle.exportKey('spki', key)));
  const text = new TextDecoder('utf-8', { fatal: true }).decode(payload);
  const manifest = checkManifest(JSON.parse(text));
  return { source, manifest, fingerprint };
}
