// Text from a space server may carry bidirectional controls. In a file name
// an override can turn "gpj.exe" into what reads as "exe.jpg", so a path
// shows its controls as marks instead of obeying them.

// Embeddings, overrides, isolates and the three directional marks.
const CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export const SHOWN_CONTROL = '\uFFFD';

export function inertControls(text: string): string {
  return text.replace(CONTROLS, SHOWN_CONTROL);
}
