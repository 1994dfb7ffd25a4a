// The preset space origin of this build.
import { presetSpaceOrigin } from 'virtual:build-settings';
import { presetOrigin } from './preset';

export const PRESET_ORIGIN = presetOrigin(presetSpaceOrigin);
