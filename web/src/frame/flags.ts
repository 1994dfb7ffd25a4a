// What the page may ask of the desktop program, from how it is hosted and
// the browser's user agent text.
export interface DesktopFlags {
  /** Spaces open in windows of the desktop program instead of this page. */
  desktop: boolean;
  /** Automatic pairing can be offered. */
  pairing: boolean;
}

const MOBILE = /android|iphone|ipad/i;

export function desktopFlags(hosted: boolean, userAgent: string): DesktopFlags {
  const desktop = hosted && !MOBILE.test(userAgent);
  // The pairing agent runs on the desktop platforms this program is built for.
  const pairing = desktop && (userAgent.includes('Windows') || userAgent.includes('Linux'));
  return { desktop, pairing };
}
