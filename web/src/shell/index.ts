// The page's only road to the desktop shell.
//
// The shell's relay puts one object into the page's global scope:
//   window.__TORVANE_BRIDGE__ = {
//     invoke(command: string, args: object): Promise<unknown>,
//     listen(event: string, handler: ({ payload }) => void): Promise<() => Promise<void>>,
//   }
// A call resolves with the command's JSON result. It rejects with a string
// when the command's own body failed (a sentence meant for the user) and
// with any other value when the shell refused or could not run the call.
// Here the second kind becomes a ShellError, so callers tell the two apart
// by `typeof error === 'string'`.

interface Bridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (message: { payload: unknown }) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __TORVANE_BRIDGE__?: Bridge;
  }
}

/** A failure of the shell itself: permission, unknown command, bad arguments. */
export class ShellError {
  constructor(readonly detail: unknown) {}
}

/** The element attribute that the shell's drag script looks for. */
export const DRAG_ATTRIBUTE = 'data-torvane-drag';

export function bridgePresent(): boolean {
  return typeof window.__TORVANE_BRIDGE__?.invoke === 'function';
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__TORVANE_BRIDGE__;
  if (!bridge) throw new ShellError('no shell bridge');
  try {
    return (await bridge.invoke(command, args)) as T;
  } catch (error) {
    throw typeof error === 'string' ? error : new ShellError(error);
  }
}

// Window operations of the calling window; the shell knows which one that is.
export const windowOps = {
  setDecorations: (value: boolean) => invoke<void>('plugin:window|set_decorations', { value }),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  minimize: () => invoke<void>('plugin:window|minimize'),
  toggleMaximize: () => invoke<void>('plugin:window|toggle_maximize'),
  close: () => invoke<void>('plugin:window|close'),
};

/** Subscribes to an event of the shell; resolves with the action that ends the subscription. */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
  const bridge = window.__TORVANE_BRIDGE__;
  if (typeof bridge?.listen !== 'function') throw new ShellError('no shell bridge');
  try {
    return await bridge.listen(event, (message) => handler(message.payload));
  } catch (error) {
    throw new ShellError(error);
  }
}

// The links the program was started with (null for none), and the links of
// later starts.
export const deepLinks = {
  current: () => invoke<string[] | null>('plugin:deep-link|get_current'),
  listen: (handler: (links: unknown) => void) => listen('deep-link://new-url', handler),
};

/** The program's version text. */
export const appVersion = () => invoke<string>('plugin:app|version');
