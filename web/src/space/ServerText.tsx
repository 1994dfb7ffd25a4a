// Server-provided text in the page, each piece isolated so that it cannot
// reorder the text that stands around it.
import { inertControls } from './bidi';

/** A name or value: isolated, its direction its own. */
export function Isolated({ text }: { text: string }) {
  return <bdi>{text}</bdi>;
}

/** A file path: isolated, read left to right, its controls shown as marks. */
export function PathText({ path }: { path: string }) {
  return <bdi dir="ltr">{inertControls(path)}</bdi>;
}
