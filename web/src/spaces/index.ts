// What other parts of the page use of the spaces manager.
import { defaultDeviceServer as fromList } from './list';
import { PRESET_ORIGIN } from './build-preset';

export { lastSpaceOrigin, loadSpaceList, type Space, type SpaceList } from './list';
export { validateOrigin, validateSpaceName } from './rules';

/** The server the local device control starts with: the last space, the first, else the preset. */
export function defaultDeviceServer(): string {
  return fromList(PRESET_ORIGIN);
}
