// Invitations that reach the desktop program as start arguments or from a
// second start, handed to the page root as `incoming`.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { deepLinks } from '../shell';
import { PENDING, startDeepLinkWatcher } from './deep-link-watcher';

export { PENDING };

/**
 * The page root's incoming invitation and the action that empties it. Not
 * hosted by the desktop program, there is nothing to watch.
 */
export function useDeepLinks(hosted: boolean, onLink: () => void): [string, () => void] {
  const [incoming, setIncoming] = useState(hosted ? PENDING : '');
  const latest = useRef(onLink);
  latest.current = onLink;
  useEffect(() => {
    if (!hosted) return undefined;
    return startDeepLinkWatcher(deepLinks, () => latest.current(), setIncoming);
  }, []);
  return [incoming, useCallback(() => setIncoming(''), [])];
}
