// Plain text: what a name or label from outside may hold. Lengths count
// UTF-16 code units, as everywhere in the page.

/** C0 controls and the bidirectional embedding, override and isolate controls. */
export const CONTROLS = /[\u0000-\u001f\u202a-\u202e\u2066-\u2069]/;

/** A text that is not blank, fits the limit untrimmed and holds no control. */
export function isPlainText(value: unknown, limit: number): value is string {
  return typeof value === 'string' && value.trim() !== '' && value.length <= limit && !CONTROLS.test(value);
}
