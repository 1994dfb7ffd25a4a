// A preset origin under the reserved top-level domain ".invalid" is the
// shipped placeholder and means none.
export function presetOrigin(value: string): string {
  return value.endsWith('.invalid') ? '' : value;
}
