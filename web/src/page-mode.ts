// The run mode of this page load; never recomputed.
import { runMode, type RunMode } from './mode';
import { bridgePresent } from './shell';

export const mode: RunMode = runMode(window.location, bridgePresent());
