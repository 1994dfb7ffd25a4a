// The page's reads from the program, each checked for the shape the block
// that reads it relies on. An answer of another shape counts as that read
// failing, so one odd value costs only the part of the page that needs it.
import { ShellError } from './bridge';
import {
  ask,
  STAGES,
  type Profile,
  type Progress,
  type Proxy,
  type Reads,
  type ShortcutRule,
  type Shortcuts,
} from './commands';

type Shape<T> = (value: unknown) => value is T;

/** A read's answer, failing like a refused call when it is not of `shape`. */
async function checked<T>(answer: Promise<unknown>, shape: Shape<T>): Promise<T> {
  const value = await answer;
  if (!shape(value)) throw new ShellError('unexpected answer');
  return value;
}

/** Calls a reading command of the program and checks its answer. */
export const read = <R extends keyof Reads>(command: R, shape: Shape<Reads[R]>) => checked(ask(command), shape);

type Fields = Record<string, unknown>;
const isObject = (v: unknown): v is Fields => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const isTextOrNull = (v: unknown) => v === null || isText(v);
const isNumber = (v: unknown): v is number => typeof v === 'number';

export const isVersion = (v: unknown): v is string => isText(v) && v !== '';
export const isRunning = (v: unknown): v is boolean => typeof v === 'boolean';

const isRule = (v: unknown): v is ShortcutRule =>
  isObject(v) && isText(v.from) && isText(v.to) && typeof v.enabled === 'boolean';

export const isShortcuts = (v: unknown): v is Shortcuts =>
  isObject(v) && Array.isArray(v.rules) && v.rules.every(isRule) && isText(v.error);

export const isProxy = (v: unknown): v is Proxy =>
  isObject(v) &&
  typeof v.enabled === 'boolean' &&
  isText(v.address) &&
  (v.recovery === undefined || typeof v.recovery === 'boolean');

const isSource = (v: unknown) =>
  isObject(v) &&
  (v.mode === 'official' || v.mode === 'disabled' || (v.mode === 'custom' && isText(v.server) && isText(v.pubkey)));

export const isProfile = (v: unknown): v is Profile =>
  isObject(v) &&
  typeof v.fenwold === 'boolean' &&
  isTextOrNull(v.installer) &&
  isTextOrNull(v.official) &&
  isTextOrNull(v.officialKey) &&
  isSource(v.settings);

const isStage = (v: unknown) => (STAGES as readonly unknown[]).includes(v);

/** Odd numbers are the progress line's business; only their type is checked here. */
export const isProgress = (v: unknown): v is Progress =>
  isObject(v) &&
  isStage(v.stage) &&
  isText(v.version) &&
  isText(v.message) &&
  isNumber(v.received) &&
  (v.total === undefined || v.total === null || isNumber(v.total));

/** A command's answer that is to be a text (what the block shows), checked like a read. */
export const answeredText = (answer: Promise<unknown>) => checked(answer, isText);
