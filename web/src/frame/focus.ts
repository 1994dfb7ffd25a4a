// Where keyboard focus goes back to when a dialog or the drawer closes.

function shown(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el !== document.body && el.getClientRects().length > 0;
}

/**
 * Focuses the control that opened something, or, when it has gone or is
 * hidden now (a drawer entry, a removed row), the menu button of the narrow
 * layout or else the page's title, so focus never falls to the document.
 */
export function returnFocus(opener: Element | null): void {
  const target = [opener, document.querySelector('.menu'), document.querySelector('main h1')].find(shown);
  target?.focus();
}
