// The installer address this build offers when the program does not say.
import { installerFallbackOrigin } from 'virtual:build-settings';

export const BUILT_IN_INSTALLER = `${installerFallbackOrigin}/updates/windows/fenwold/Torvane-setup.exe`;
