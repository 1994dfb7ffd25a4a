// How the page is running, fixed once when the script loads.
export interface RunMode {
  /** Served by the desktop program from its own assets, with the bridge present. */
  hosted: boolean;
  /** Local tools instead of a space's data. */
  local: boolean;
}

const SHELL_SCHEMES = ['torvane-app:', 'https:', 'http:'];
const SHELL_HOSTS = ['localhost'];

export function runMode(location: { protocol: string; hostname: string; search: string }, bridge: boolean): RunMode {
  const hosted = SHELL_SCHEMES.includes(location.protocol) && SHELL_HOSTS.includes(location.hostname) && bridge;
  const local = hosted || new URLSearchParams(location.search).get('local') === '1';
  return { hosted, local };
}
