// Watching the deep-link facility: the first invite-scheme link of the
// start arguments and of every later start.

/** While the shell has not yet answered which links the program started with. */
export const PENDING = 'pending';

export interface DeepLinkFacility {
  current(): Promise<unknown>;
  listen(handler: (links: unknown) => void): Promise<() => unknown>;
}

type SetIncoming = (update: (previous: string) => string) => void;

/** Starts watching; returns the action that ends it. */
export function startDeepLinkWatcher(
  facility: DeepLinkFacility,
  onLink: (link: string) => void,
  setIncoming: SetIncoming,
): () => void {
  let active = true;
  let undo: (() => unknown) | null = null;

  // Only the scheme is looked at here; the spaces manager checks the rest.
  const take = (links: unknown) => {
    if (!active || !Array.isArray(links)) return;
    const link = links.find((l): l is string => typeof l === 'string' && l.startsWith('torvane:'));
    if (link === undefined) return;
    onLink(link);
    setIncoming(() => link);
  };
  const quietly = (fn: () => unknown) => {
    try {
      Promise.resolve(fn()).catch(() => {});
    } catch {
      // Nothing to undo.
    }
  };

  Promise.resolve()
    .then(() => facility.listen(take))
    .then(
      (unlisten) => {
        if (active) undo = unlisten;
        else quietly(unlisten);
      },
      () => {},
    );
  Promise.resolve()
    .then(() => facility.current())
    .then(take, () => {})
    .then(() => {
      if (active) setIncoming((value) => (value === PENDING ? '' : value));
    });

  return () => {
    active = false;
    if (undo) quietly(undo);
    undo = null;
  };
}
