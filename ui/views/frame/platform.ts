// Which system the page runs on, told from the web view's user agent, and how shortcut labels
// are written there.
export type Os = "mac" | "windows" | "linux";

export function osFromUserAgent(userAgent: string): Os {
  const ua = userAgent.toLowerCase();
  if (ua.includes("mac") || ua.includes("darwin")) {
    return "mac";
  }
  return ua.includes("win") ? "windows" : "linux";
}

export function currentOs(): Os {
  return osFromUserAgent(typeof navigator === "undefined" ? "" : navigator.userAgent);
}

// "⌘" / "Ctrl+": the prefix of a Mod shortcut label.
export function modLabel(os: Os = currentOs()): string {
  return os === "mac" ? "⌘" : "Ctrl+";
}

export function altModLabel(os: Os = currentOs()): string {
  return os === "mac" ? "⌥⌘" : "Ctrl+Alt+";
}

// The Control key itself (Ctrl+backquote is Control on every system).
export function ctrlLabel(os: Os = currentOs()): string {
  return os === "mac" ? "⌃" : "Ctrl+";
}

// Whether the Mod key (Cmd on macOS, Ctrl elsewhere) alone of the two is held.
export function modHeld(input: { metaKey: boolean; ctrlKey: boolean }, os: Os = currentOs()): boolean {
  return os === "mac" ? input.metaKey && !input.ctrlKey : input.ctrlKey && !input.metaKey;
}
