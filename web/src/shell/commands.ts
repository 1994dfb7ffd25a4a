// The program's commands as the page calls them: each name once, with its
// arguments and its answer.
import { invoke, listen } from './bridge';

/** One remapping of the key block. */
export interface ShortcutRule {
  from: string;
  to: string;
  enabled: boolean;
}

/** The answer of `read_shortcuts`. */
export interface Shortcuts {
  rules: ShortcutRule[];
  error: string;
  /** Present in a Wayland session, where remapping reaches X11 windows only. */
  wayland?: boolean;
}

/** The update service's stages, named as the program names them; '' before it has set one. */
export const STAGES = [
  '',
  'checking',
  'download',
  'verifying',
  'ready',
  'deferred',
  'current',
  'failed',
  'disabled',
  'unconfigured',
] as const;
export type Stage = (typeof STAGES)[number];

/** The update service's progress record, as `update_progress` answers it. */
export interface Progress {
  stage: Stage;
  version: string;
  received: number;
  total: number | null;
  message: string;
}

export type SourceMode = 'official' | 'custom' | 'disabled';

/** The saved update source; `server` and `pubkey` belong to "custom". */
export interface Source {
  mode: SourceMode;
  server?: string;
  pubkey?: string;
}

/** The answer of `read_update_source`. */
export interface Profile {
  fenwold: boolean;
  installer: string | null;
  official: string | null;
  officialKey: string | null;
  settings: Source;
}

/** The answer of `read_proxy`. */
export interface Proxy {
  enabled: boolean;
  address: string;
  recovery?: boolean;
}

/**
 * The reads whose answers the page checks before it relies on them (see
 * answers.ts): each name with the shape its check lets through.
 */
export interface Reads {
  'plugin:app|version': string;
  read_shortcuts: Shortcuts;
  read_proxy: Proxy;
  read_update_source: Profile;
  update_progress: Progress;
  device_running: boolean;
}

/** The other commands: their arguments and what they answer. */
export interface Commands {
  save_shortcuts: { args: { rules: ShortcutRule[] }; answer: unknown };
  save_proxy: { args: { settings: { enabled: boolean; address: string } }; answer: unknown };
  save_update_source: { args: { settings: Source }; answer: unknown };
  check_updates: { args: Record<string, never>; answer: string };
  manage_device: { args: { server: string; key: string; auto: string; start: boolean }; answer: string };
  open_workspace: { args: { server: string; pair: boolean }; answer: unknown };
  close_workspace: { args: { server: string }; answer: unknown };
  check_storage: { args: Record<string, never>; answer: null };
  'plugin:deep-link|get_current': { args: Record<string, never>; answer: string[] | null };
  'plugin:window|set_decorations': { args: { value: boolean }; answer: void };
  'plugin:window|is_maximized': { args: Record<string, never>; answer: boolean };
  'plugin:window|minimize': { args: Record<string, never>; answer: void };
  'plugin:window|toggle_maximize': { args: Record<string, never>; answer: void };
  'plugin:window|close': { args: Record<string, never>; answer: void };
}

type Call = {
  [C in keyof Commands]: Commands[C]['args'] extends Record<string, never>
    ? [command: C]
    : [command: C, args: Commands[C]['args']];
};

/** Runs a command of the program. */
export function call<C extends keyof Commands>(...[command, args]: Call[C]): Promise<Commands[C]['answer']> {
  return invoke(command, args ?? {}) as Promise<Commands[C]['answer']>;
}

/** A read's answer as it came, for the read's check to judge. */
export function ask(read: keyof Reads): Promise<unknown> {
  return invoke(read, {});
}

// Window operations of the calling window; the shell knows which one that is.
export const windowOps = {
  setDecorations: (value: boolean) => call('plugin:window|set_decorations', { value }),
  isMaximized: () => call('plugin:window|is_maximized'),
  minimize: () => call('plugin:window|minimize'),
  toggleMaximize: () => call('plugin:window|toggle_maximize'),
  close: () => call('plugin:window|close'),
  // Each change of the calling window's maximize state.
  onMaximized: (handler: (maximized: boolean) => void) =>
    listen('window://maximized', (payload) => handler(payload === true)),
};

// The links the program was started with (null for none), and the links of
// later starts.
export const deepLinks = {
  current: () => call('plugin:deep-link|get_current'),
  listen: (handler: (links: unknown) => void) => listen('deep-link://new-url', handler),
};
