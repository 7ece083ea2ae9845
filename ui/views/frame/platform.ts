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

// Inside the desktop window the host injects its transport before any script runs; serve mode
// and a plain browser have no window of their own to move, minimise or zoom through the host.
export function inDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__ZEPHRA_HOST__ !== undefined;
}
