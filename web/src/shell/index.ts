// What the page uses of the desktop shell.
export { bridgePresent, ShellError } from './bridge';
export * from './commands';

/** The element attribute that the shell's drag script looks for. */
export const DRAG_ATTRIBUTE = 'data-torvane-drag';
