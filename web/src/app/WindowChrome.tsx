import { Copy, Minus, Square, X } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { bridgePresent, windowOps } from '../shell';

export type DragValue = 'deep' | undefined;

// Replaces the system title bar in the desktop program's own window. Where
// the shell refuses (a space window) or is absent (a browser), it stays out
// of the way for the life of the page.
export function WindowChrome({ children }: { children: (drag: DragValue) => ComponentChildren }) {
  const [active, setActive] = useState(false);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!bridgePresent()) return;
    windowOps.setDecorations(false).then(
      () => setActive(true),
      () => {},
    );
  }, []);

  useEffect(() => {
    if (!active) return;
    const ask = () => windowOps.isMaximized().then(setMaximized, () => {});
    ask();
    window.addEventListener('resize', ask);
    // A resize can come before the shell knows the new state; the shell
    // tells the state itself as well.
    let ended = false;
    let stop: (() => unknown) | undefined;
    windowOps.onMaximized(setMaximized).then(
      (unlisten) => {
        if (ended) void unlisten();
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      ended = true;
      window.removeEventListener('resize', ask);
      stop?.();
    };
  }, [active]);

  const ignore = () => {};
  const restoreLabel = maximized ? '还原窗口' : '最大化';
  return (
    <>
      {children(active ? 'deep' : undefined)}
      {active && (
        <div class="window-controls">
          <button aria-label="最小化" title="最小化" onClick={() => windowOps.minimize().catch(ignore)}>
            <Minus />
          </button>
          <button
            aria-label={restoreLabel}
            title={restoreLabel}
            onClick={() => windowOps.toggleMaximize().catch(ignore)}
          >
            {maximized ? <Copy /> : <Square />}
          </button>
          <button aria-label="关闭窗口" title="关闭窗口" onClick={() => windowOps.close().catch(ignore)}>
            <X />
          </button>
        </div>
      )}
    </>
  );
}
