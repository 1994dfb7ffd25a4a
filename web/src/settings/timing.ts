// Every timer of the settings blocks.
export const DEVICE_POLL_MS = 3000;
/** The next progress read while a check or a download runs. */
export const PROGRESS_BUSY_MS = 350;
export const PROGRESS_IDLE_MS = 1500;
/** A check this long without an answer may be downloading or waiting for the user. */
export const SLOW_CHECK_MS = 8000;
