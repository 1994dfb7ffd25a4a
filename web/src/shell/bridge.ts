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

export function bridgePresent(): boolean {
  return typeof window.__TORVANE_BRIDGE__?.invoke === 'function';
}

/** Calls a command by its name; the rest of the page calls through the typed map in commands.ts. */
export async function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = window.__TORVANE_BRIDGE__;
  if (!bridge) throw new ShellError('no shell bridge');
  try {
    return await bridge.invoke(command, args);
  } catch (error) {
    throw typeof error === 'string' ? error : new ShellError(error);
  }
}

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
