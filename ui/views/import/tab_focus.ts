// How long a tab of the import dialog waits before focusing its field: the dialog's own focus
// handling runs first, and the tab's field must win.
export const FOCUS_DELAY_MS = 40;
