// The plugin rules that need the browser's own fetch, bundled for Chromium.
export { fetchRegistry } from '../../../web/src/plugins/registry';
