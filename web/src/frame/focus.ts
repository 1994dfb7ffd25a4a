// Where keyboard focus goes when what held it closes, goes away or turns
// disabled: never to the document itself.

function shown(el: Element | null | undefined): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el !== document.body && el.getClientRects().length > 0;
}

/** Whether the focus can rest on the element: shown, and not disabled. */
export function focusable(el: Element | null | undefined): el is HTMLElement {
  return shown(el) && !(el as HTMLButtonElement).disabled;
}

/**
 * Focuses the control that opened something, or, when it has gone, is
 * hidden or disabled now (a drawer entry, a removed row, an install button
 * that now reads "已安装"), the menu button of the narrow layout or else the
 * page's title, so focus never falls to the document.
 */
export function returnFocus(opener: Element | null): void {
  const target = [opener, document.querySelector('.menu'), document.querySelector('main h1')].find(focusable);
  target?.focus();
}

/**
 * After a navigation the user caused: when the control they used went with
 * the old page (a tile, a metric, the Login screen's form), the new page's
 * title takes the focus, so a screen reader reads where they are. Queued
 * behind a closing dialog's own hand-back.
 */
export function focusTitleIfLost(): void {
  queueMicrotask(() => {
    if (!focusable(document.activeElement)) document.querySelector<HTMLElement>('main h1')?.focus();
  });
}
