// Lets Node's test runner import the page's TypeScript modules directly:
// extension-less relative imports find their .ts/.tsx file, and the files
// are transpiled (types dropped, JSX for Preact) as they load.
import { register } from 'node:module';

register('./ts-loader.mjs', import.meta.url);
