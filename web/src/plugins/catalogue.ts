// The built-in catalogue: five packages the page build signed with the key
// of that build.
import { catalogue } from 'virtual:plugin-catalogue';
import { verifyPackage, type VerifiedPackage } from './package';

export function builtinMarket(): Promise<VerifiedPackage[]> {
  return Promise.all(catalogue.map(verifyPackage));
}
